/*
 * Drives invoke_command through a fixture that builds one CommandContext from recording fakes for
 * the opener, notifications, main window and probe, plus a real NotifyRateLimiter. Each test
 * checks the command's answer and what reached the fakes. call() parses the argument text
 * strictly, runs the command and requires exactly one answer. Fake state such as opener.opened or
 * window.badges is cleared between table cases, so each case sees only its own effect. Separate
 * tests cover BadgeOutbox's in-flight limit and navigate_in_portal, which either runs a script in
 * the shown view or loads the full portal URL.
 */
#include "shell/bridge/commands.h"

#include <gtest/gtest.h>

#include "common/strict_json.h"
#include "fakes.h"
#include "shell/desktop/badge.h"
#include "shell/navigation/in_portal_navigation.h"
#include "shell/identity/app_info.h"
#include "shell/identity/portal_address.h"

namespace larkspire::shell {
namespace {

using nlohmann::json;
using testing::FakeMainWindow;
using testing::FakeProbe;
using testing::RecordingNotifications;
using testing::RecordingOpener;

class Commands : public ::testing::Test {
 protected:
  RecordingOpener opener;
  RecordingNotifications notifications;
  FakeMainWindow window;
  NotifyRateLimiter limiter;
  FakeProbe probe;
  // Declared after the fakes, so they are constructed before the context is built from them.
  CommandContext context{opener, notifications, window, limiter, probe};

  // Runs a command and returns its one answer.
  CommandAnswer call(std::string_view name, std::string_view args_json) {
    std::vector<CommandAnswer> answers;
    // The parse result is dereferenced unchecked, so args_json must be text the strict parser
    // accepts. Every answer is collected, so a command that answers twice or never fails the size
    // check below.
    const bool known = invoke_command(name, *larkspire::json::parse_strict(args_json), context,
                                      [&](CommandAnswer answer) { answers.push_back(std::move(answer)); });
    EXPECT_TRUE(known) << name;
    EXPECT_EQ(answers.size(), 1u) << name;
    // A default answer when none came keeps the test going and reports the other failures instead
    // of reading an empty vector.
    return answers.empty() ? CommandAnswer{} : answers.front();
  }
};

TEST_F(Commands, NamesMatchExactly) {
  // Changed case, trailing whitespace, a bare prefix, the empty name and a look-alike unknown name
  // must each be refused without the callback running.
  for (std::string_view name : {"Portal_url", "portal_url ", "native_notify\n", "native", "", "native_quit"}) {
    bool answered = false;
    EXPECT_FALSE(invoke_command(name, json::object(), context, [&](CommandAnswer) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
}

TEST_F(Commands, PortalUrlAndPermissionsAnswerAtOnce) {
  const CommandAnswer url = call("portal_url", "{}");
  ASSERT_TRUE(url.ok);
  // The expected text is the href of resolve_portal_url(), so the test follows whatever address
  // that function resolves.
  EXPECT_EQ(url.value.get<std::string>(), resolve_portal_url().href());
  // The unknown "ignored" key shows that extra arguments are accepted.
  EXPECT_EQ(call("native_notification_permission", R"({"ignored":1})").value, "granted");
  EXPECT_EQ(call("native_request_notification_permission", "{}").value, "granted");
}

TEST_F(Commands, OpenExternal) {
  struct Case {
    std::string_view args;
    std::optional<std::string> error;
    std::optional<std::string> opened;
  } cases[] = {
      {R"({"url":"  https://example.com/a b  "})", std::nullopt, "https://example.com/a%20b"},
      {R"({"url":"HTTPS://EXAMPLE.COM"})", std::nullopt, "https://example.com/"},
      {R"({"url":"mailto:"})", std::nullopt, "mailto:"},
      {R"({"url":"tel:+7 495"})", std::nullopt, "tel:+7 495"},
      {R"j({"url":"javascript:alert(1)"})j", "Ссылку этого типа нельзя открыть из приложения", std::nullopt},
      {R"({"url":"file:///etc/passwd"})", "Ссылку этого типа нельзя открыть из приложения", std::nullopt},
      {R"({"url":"ftp://example.com"})", "Ссылку этого типа нельзя открыть из приложения", std::nullopt},
      {R"({"url":""})", "Некорректная ссылка", std::nullopt},
      {R"({"url":"example.com"})", "Некорректная ссылка", std::nullopt},
      {R"({"url":5})", "invalid args `url` for command `native_open_external`: invalid type: integer `5`, expected a string",
       std::nullopt},
      {R"({})", "invalid args `url` for command `native_open_external`: missing required key url", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared per case so the comparison sees only this call's opening.
    opener.opened.clear();
    const CommandAnswer answer = call("native_open_external", c.args);
    EXPECT_EQ(answer.ok, !c.error.has_value()) << c.args;
    if (c.error) {
      EXPECT_EQ(answer.error, *c.error) << c.args;
    }
    EXPECT_EQ(opener.opened, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{}) << c.args;
  }
  // A set opener.failure makes the answer an error whose text prefixes the opener's message with
  // the localized failure phrase.
  opener.failure = "xdg-open: Child process exited with code 3";
  EXPECT_EQ(call("native_open_external", R"({"url":"https://example.com"})").error,
            "Не удалось открыть ссылку: xdg-open: Child process exited with code 3");
}

TEST_F(Commands, SetBadgeAndClearSession) {
  struct Case {
    std::string_view args;
    bool ok;
    std::optional<std::string> label;  // what reached the launcher when ok
  } cases[] = {
      {R"({"count":5})", true, "5"},
      {R"({"count":1})", true, "1"},
      {R"({"count":99})", true, "99"},
      {R"({"count":100})", true, "99"},
      {R"({"count":100000})", true, "99"},
      {R"({"count":4294967295})", true, "99"},
      {R"({"count":0})", true, std::nullopt},
      {R"({"count":4294967296})", false, {}},
      {R"({"count":2.5})", false, {}},
      {R"({"count":-1})", false, {}},
      {R"({"count":"5"})", false, {}},
      {R"({})", false, {}},
  };
  for (const auto& c : cases) {
    window.badges.clear();
    const CommandAnswer answer = call("native_set_badge", c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.args << " " << answer.error;
    if (c.ok) {
      EXPECT_EQ(window.badges, std::vector<std::optional<std::string>>{c.label}) << c.args;
    } else {
      EXPECT_NE(answer.error.find("`count`"), std::string::npos) << answer.error;
      EXPECT_TRUE(window.badges.empty()) << c.args;
    }
  }
  window.badges.clear();
  EXPECT_TRUE(call("native_clear_session", "{}").ok);
  // Clearing the session also removes the badge, seen as one nullopt label.
  EXPECT_EQ(window.badges, std::vector<std::optional<std::string>>{std::nullopt});

  // A badge failure comes back unchanged as the error text.
  window.badge_failure = "the session bus is not available";
  EXPECT_EQ(call("native_set_badge", R"({"count":3})").error, "the session bus is not available");
  window.present = false;
  // badge_failure is still set here, yet the answer names the missing window.
  EXPECT_EQ(call("native_set_badge", R"({"count":3})").error, "main window missing");
  EXPECT_EQ(call("native_clear_session", "{}").error, "main window missing");
}

// A page that sets the badge faster than the bus takes the signals: at most
// kMaxInFlight wait for delivery, then only the latest label; order is kept.
TEST(BadgeOutbox, KeepsAtMostTheInFlightLimitAndTheLatestLabel) {
  BadgeOutbox outbox;
  std::vector<BadgeOutbox::Label> sent;
  // No label is reported delivered during the loop, so offer returns a label to send only while
  // places are free. The first kMaxInFlight offers are sent and the rest replace one pending
  // label.
  for (int count = 1; count <= 1000; ++count) {
    if (auto now = outbox.offer(std::to_string(count))) sent.push_back(*now);
  }
  ASSERT_EQ(sent.size(), BadgeOutbox::kMaxInFlight);
  // The sent labels are "1" to kMaxInFlight in order, so a last label of "8" means eight places.
  EXPECT_EQ(sent.back(), std::optional<std::string>("8"));
  EXPECT_EQ(outbox.offer(std::nullopt), std::nullopt);  // removing the badge waits too, replacing "1000"
  // The first delivery frees a place and hands back the pending label to send, here the badge
  // removal. The next kMaxInFlight deliveries find nothing pending, which makes kMaxInFlight + 1
  // in all, one for each label sent.
  EXPECT_EQ(outbox.delivered(), std::optional<BadgeOutbox::Label>(std::in_place, std::nullopt));
  for (std::size_t i = 1; i < BadgeOutbox::kMaxInFlight + 1; ++i) EXPECT_EQ(outbox.delivered(), std::nullopt);
  // All delivered: the next label goes at once; one that could not be sent frees its place.
  EXPECT_EQ(outbox.offer("5"), std::optional<BadgeOutbox::Label>("5"));
  // Reporting the label as not sent frees its place, so all kMaxInFlight offers of "6" below go at
  // once.
  outbox.not_sent();
  for (std::size_t i = 0; i < BadgeOutbox::kMaxInFlight; ++i) EXPECT_TRUE(outbox.offer("6"));
}

TEST_F(Commands, NotifyAnswersTrueFalseOrTheServiceError) {
  const std::string_view args = R"({"payload":{"kind":"message","title":"Привет","body":"","href":"/m"}})";
  // A shown notification answers true and its title is passed through as given.
  EXPECT_EQ(call("native_notify", args).value, true);
  ASSERT_EQ(notifications.shown.size(), 1u);
  EXPECT_EQ(notifications.shown[0].title, "Привет");

  notifications.failure = "The name org.freedesktop.Notifications was not provided by any .service files";
  // The service's failure message is returned as the error text unchanged.
  EXPECT_EQ(call("native_notify", args).error, *notifications.failure);
  EXPECT_EQ(call("native_notify", R"({"payload":{"kind":"message"}})").error,
            "invalid args `payload` for command `native_notify`: missing field `title`");
  notifications.failure.reset();
  // Once the limiter's allowance is used, the answer is the value false, not an error. These 28
  // calls still pass after the earlier calls in this test.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(call("native_notify", args).value, true);
  EXPECT_EQ(call("native_notify", args).value, false);
}

const PortalAddress& test_portal() {
  // Parsed once into a function-local static. The literal always parses, so the dereference is
  // unchecked.
  static const PortalAddress address = *url::parse("https://portal.larkspire.ru");
  return address;
}

TEST(InPortalNavigation, BringsTheWindowForwardThenAsksThePageToNavigate) {
  FakeMainWindow window;
  navigate_in_portal(window, test_portal(), "/messages?conversation=7&message=9");
  // The window is brought forward before the script runs. The script calls the page's navigate
  // hook when it is a function and otherwise falls back to location.assign with the same href.
  EXPECT_EQ(window.steps, (std::vector<std::string>{"bring_forward", "evaluate"}));
  EXPECT_EQ(window.scripts[0],
            "(function(){var h=\"/messages?conversation=7&message=9\";try{if(window.__LARKSPIRE_NATIVE__&&typeof "
            "window.__LARKSPIRE_NATIVE__.navigate==='function'){window.__LARKSPIRE_NATIVE__.navigate(h);return;}}"
            "catch(e){}window.location.assign(h);})();");
}

TEST(InPortalNavigation, RefusalsAndFailuresAreLogged) {
  // A protocol-relative href, an absolute href to another origin, a backslash, U+0085 and the
  // empty href are each refused with the same log line, and the window is left untouched.
  for (std::string_view href : {"//evil.example", "https://evil.example/", "/a\\b", "/a\u0085b", ""}) {
    FakeMainWindow window;
    ::testing::internal::CaptureStderr();
    navigate_in_portal(window, test_portal(), href);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "larkspire-native: blocked unsafe notification href\n");
    EXPECT_TRUE(window.steps.empty());
  }
  FakeMainWindow closed;
  closed.present = false;
  // With no window present nothing is done, and this test checks no log text for that case.
  navigate_in_portal(closed, test_portal(), "/");
  EXPECT_TRUE(closed.steps.empty());

  FakeMainWindow refusing;
  refusing.eval_failure = "the web view is gone";
  ::testing::internal::CaptureStderr();
  navigate_in_portal(refusing, test_portal(), "/");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "larkspire-native: navigate eval failed: the web view is gone\n");
}

TEST(InPortalNavigation, AnotherOriginInTheViewGetsNoScriptButAPortalLoad) {
  // A sign-in or video page in the main view must not see the path or answer it.
  struct Case {
    std::string shown;
    bool in_place;
  } cases[] = {
      {"https://portal.larkspire.ru/messages/thread?x=1", true},
      {"https://PORTAL.larkspire.ru:443/", true},
      {"https://passport.yandex.ru/auth", false},
      {"https://www.youtube.com/watch?v=1", false},
      {"http://portal.larkspire.ru/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    FakeMainWindow window;
    window.shown_url = c.shown;
    navigate_in_portal(window, test_portal(), "/messages?conversation=7#m");
    if (c.in_place) {
      EXPECT_EQ(window.steps, (std::vector<std::string>{"bring_forward", "evaluate"})) << c.shown;
      EXPECT_TRUE(window.loaded.empty()) << c.shown;
    } else {
      EXPECT_EQ(window.steps, (std::vector<std::string>{"bring_forward", "load"})) << c.shown;
      EXPECT_EQ(window.loaded, std::vector<std::string>{"https://portal.larkspire.ru/messages?conversation=7#m"})
          << c.shown;
      EXPECT_TRUE(window.scripts.empty()) << c.shown;
    }
  }
}

TEST_F(Commands, OpenExternalPassesMailtoOnWithMailFieldsOnly) {
  EXPECT_TRUE(call("native_open_external",
                   R"({"url":"mailto:a@example.com?subject=Hi&attach=%2Fetc%2Fpasswd&body=x#f"})").ok);
  // The attach field and the fragment are dropped, while subject and body are kept in their order.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"mailto:a@example.com?subject=Hi&body=x"});
}

TEST_F(Commands, ProbePortalAsksOnlyForThePortalWithinTheLimit) {
  const std::string origin(build::kPortalOrigin);
  constexpr std::chrono::milliseconds kLimit{12000};
  struct Case {
    std::string args;
    std::optional<std::string> probed;  // nothing: refused without a probe
    std::chrono::milliseconds limit;
  } cases[] = {
      {json{{"url", origin}}.dump(), origin + "/", kLimit},
      {json{{"url", "  " + origin + "/  "}, {"timeoutMs", 1200}}.dump(), origin + "/", std::chrono::milliseconds(1200)},
      {json{{"url", origin}, {"timeoutMs", 600000}}.dump(), origin + "/", kLimit},
      {json{{"url", origin}, {"timeoutMs", -5}}.dump(), origin + "/", std::chrono::milliseconds(1)},
      {json{{"url", origin + "/path?q"}}.dump(), origin + "/path?q", kLimit},
      {R"({"url":"https://evil.example/"})", std::nullopt, kLimit},
      {R"({"url":"file:///etc/passwd"})", std::nullopt, kLimit},
      {R"({"url":42})", std::nullopt, kLimit},
      {R"({})", std::nullopt, kLimit},
  };
  for (const Case& c : cases) {
    probe.probed.clear();
    const CommandAnswer answer = call("native_probe_portal", c.args);
    if (!c.probed) {
      EXPECT_FALSE(answer.ok) << c.args;
      EXPECT_TRUE(answer.error.starts_with("invalid args `url` for command `native_probe_portal`: ")) << answer.error;
      EXPECT_TRUE(probe.probed.empty()) << c.args;
      continue;
    }
    ASSERT_TRUE(answer.ok) << c.args << ": " << answer.error;
    ASSERT_EQ(probe.probed.size(), 1u) << c.args;
    EXPECT_EQ(probe.probed[0].first, *c.probed);
    EXPECT_EQ(probe.probed[0].second, c.limit) << c.args;
    // With the probe outcome the fixture starts with, the answer is exactly {"reachable":true}.
    EXPECT_EQ(answer.value, json({{"reachable", true}})) << c.args;
  }
}

TEST_F(Commands, ProbePortalWordsAFailureForTheConnectionPage) {
  const std::string origin(build::kPortalOrigin);
  // An unreachable portal still gives an ok answer. Its fields carry the kind, a localized status,
  // a detail ending with the origin, and whether the user may be offline.
  probe.outcome = {false, NetworkErrorCause::ConnectionRefused, {}, false};
  CommandAnswer answer = call("native_probe_portal", json{{"url", origin}}.dump());
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["reachable"], false);
  EXPECT_EQ(answer.value["kind"], "refused");
  EXPECT_EQ(answer.value["status"], "Не удалось подключиться к порталу");
  EXPECT_TRUE(answer.value["detail"].get<std::string>().ends_with("Проверьте, что сервер доступен: " + origin));
  EXPECT_EQ(answer.value["mayBeOffline"], true);

  // A rejected certificate flagged as expired reports kind "certificate" with "expired", and
  // mayBeOffline becomes false.
  probe.outcome = {false, NetworkErrorCause::CertificateRejected, {.expired = true}, false};
  answer = call("native_probe_portal", json{{"url", origin}}.dump());
  EXPECT_EQ(answer.value["kind"], "certificate");
  EXPECT_EQ(answer.value["certificate"], "expired");
  EXPECT_EQ(answer.value["status"], "Сертификат портала недействителен");
  EXPECT_EQ(answer.value["mayBeOffline"], false);
}

}  // namespace
}  // namespace larkspire::shell
