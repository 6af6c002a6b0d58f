/*
 * Tests the shell's link handling. allow_navigation decides whether the web view may load a
 * target, and passes permitted outside links to a UrlOpener. decide_new_window answers window-open
 * requests: it allows them, sends the main window there by script, or hands them over. The
 * external opener trims mailto links and limits hand-overs per second. The file also checks the
 * connection page's Content-Security-Policy and when the window title is reset. RecordingOpener
 * and FakeMainWindow capture every hand-over and script, so each case checks both the verdict and
 * its side effect; captured stderr pins the exact log lines.
 */
#include "shell/navigation/link_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fakes.h"
#include "shell/identity/app_info.h"
#include "shell/navigation/connection_page.h"
#include "shell/navigation/external_opener.h"

namespace larkspire::shell {
namespace {

using testing::FakeMainWindow;
using testing::RecordingOpener;

// Parsed once into a function-local static. Every case compares against this https portal, whose
// effective port is 443.
const PortalAddress& portal() {
  static const PortalAddress address = *url::parse("https://portal.larkspire.ru");
  return address;
}

// One target's expected outcome. allow means the web view loads it in place.
struct NavigationCase {
  std::string_view target;
  bool allow;
  bool opened;  // handed to the external opener
};

TEST(LinkPolicy, NavigationRulesInOrder) {
  const NavigationCase cases[] = {
      {"data:text/html,hi", true, false},
      {"blob:https://portal.larkspire.ru/0b8c", true, false},
      {"about:blank", true, false},
      {"about:srcdoc", true, false},
      {"larkspire://localhost/index.html", true, false},
      {"larkspire://127.0.0.1/index.html", true, false},
      {"larkspire://larkspire.localhost/", true, false},
      {"larkspire-asset://localhost/file", true, false},
      {"larkspire://evil.example/index.html", false, false},
      {"larkspire:index.html", false, false},
      {"https://portal.larkspire.ru/", true, false},
      {"https://PORTAL.larkspire.ru:443/messages?x=1#y", true, false},
      {"http://portal.larkspire.ru/", false, true},
      {"https://portal.larkspire.ru:8443/", false, true},
      {"https://passport.yandex.ru/auth", true, false},
      {"http://oauth.yandex.ru/", true, false},
      {"https://sso.passport.yandex.ru/", true, false},
      {"https://a.b.passport.yandex.ru/", true, false},
      {"https://x.oauth.yandex.ru/", true, false},
      {"https://yandex.ru/", false, true},
      {"https://mail.yandex.ru/", false, true},
      {"https://www.youtube.com/embed/x", true, false},
      {"https://music.youtube.com/", true, false},
      {"https://youtu.be/x", true, false},
      {"https://www.youtu.be/x", true, false},
      {"https://cdn.youtu.be/x", false, true},
      {"https://www.youtube-nocookie.com/embed/x", true, false},
      {"https://static.rutube.ru/x", true, false},
      {"https://rutube.ru/play/embed/1", true, false},
      {"https://vk.com/video_ext.php", true, false},
      {"https://a.vkvideo.ru/", true, false},
      {"http://www.youtube.com/", true, false},
      {"https://notyoutube.com/", false, true},
      {"https://example.com/", false, true},
      {"mailto:someone@example.com", false, true},
      {"tel:+74950000000", false, true},
      {"ftp://files.example.com/a", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"zoommtg://join", false, false},
      {"not a url", false, false},
  };
  // A fresh opener per case makes the hand-over count belong to that target alone.
  for (const NavigationCase& c : cases) {
    RecordingOpener opener;
    // A gesture is present here. Without one, no hand-over happens; that is tested below.
    EXPECT_EQ(allow_navigation(c.target, portal(), opener, /*user_gesture=*/true), c.allow) << c.target;
    EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.target;
  }
}

// The opener receives the re-serialised URL: scheme and host lowercased and a root path added. Its
// failure is written to stderr with the larkspire-native prefix, and the navigation is still
// refused.
TEST(LinkPolicy, OpenerGetsTheSerialisedUrlAndItsFailureIsOnlyLogged) {
  RecordingOpener opener;
  opener.failure = "no method available";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(allow_navigation("HTTPS://Example.COM", portal(), opener, true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "larkspire-native: failed to open external URL: no method available\n");
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/"});
}

TEST(LinkPolicy, PortalOriginComparesSchemeHostAndEffectivePort) {
  const auto loopback = *url::parse("http://127.0.0.1:1420/app/");
  EXPECT_TRUE(is_portal_origin(*url::parse("http://127.0.0.1:1420/other"), loopback));
  EXPECT_FALSE(is_portal_origin(*url::parse("http://127.0.0.1/"), loopback));
  EXPECT_FALSE(is_portal_origin(*url::parse("http://localhost:1420/"), loopback));
  // A portal address without a host (host:port read as a scheme) is nobody's origin.
  const auto opaque = *url::parse("portal.example:8080");
  EXPECT_FALSE(is_portal_origin(opaque, opaque));
  // Without a default port, both must lack a port.
  const auto custom = *url::parse("foo://host/x");
  // foo has no default port, so an absent port matches only another absent port.
  EXPECT_TRUE(is_portal_origin(*url::parse("foo://host/y"), custom));
  EXPECT_FALSE(is_portal_origin(*url::parse("foo://host:1/y"), custom));
}

// Only the sign-in target is allowed a new window. Portal targets are denied, and the main window
// is sent to their path, query and fragment instead; a bare origin gives "/" and "a?" keeps its
// empty query. Outside web and mailto links are handed over, and other schemes are just denied. A
// YouTube watch page is handed over, even though embeds load in place as navigations.
TEST(LinkPolicy, NewWindowRequests) {
  struct Case {
    std::string_view target;
    NewWindowDecision decision;
    bool opened;
    std::optional<std::string> script_href;  // the path the main window is sent to
  } cases[] = {
      {"https://passport.yandex.ru/auth?retpath=x", NewWindowDecision::Allow, false, std::nullopt},
      {"https://portal.larkspire.ru/messages?conversation=5#m", NewWindowDecision::Deny, false,
       "/messages?conversation=5#m"},
      {"https://portal.larkspire.ru", NewWindowDecision::Deny, false, "/"},
      {"https://portal.larkspire.ru/a?", NewWindowDecision::Deny, false, "/a?"},
      {"https://example.com/x", NewWindowDecision::Deny, true, std::nullopt},
      {"mailto:a@example.com", NewWindowDecision::Deny, true, std::nullopt},
      {"about:blank", NewWindowDecision::Deny, false, std::nullopt},
      {"ftp://example.com/", NewWindowDecision::Deny, false, std::nullopt},
      {"https://www.youtube.com/watch?v=1", NewWindowDecision::Deny, true, std::nullopt},
  };
  for (const Case& c : cases) {
    RecordingOpener opener;
    FakeMainWindow window;
    EXPECT_EQ(decide_new_window(c.target, portal(), opener, window, /*user_gesture=*/true), c.decision) << c.target;
    EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.target;
    if (c.script_href) {
      ASSERT_EQ(window.scripts.size(), 1u) << c.target;
      // The script carries the path as a quoted string assigned to h, and the test looks for that
      // exact text.
      EXPECT_NE(window.scripts[0].find("var h=\"" + *c.script_href + "\";"), std::string::npos) << window.scripts[0];
    } else {
      EXPECT_TRUE(window.scripts.empty()) << c.target;
    }
  }
}

// A browser would read the path "//evil.example/x" as protocol-relative, which would leave the
// portal. So no script is issued, and this exact line is logged.
TEST(LinkPolicy, ProtocolRelativePortalPathInNewWindowIsBlockedAndLogged) {
  RecordingOpener opener;
  FakeMainWindow window;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(decide_new_window("https://portal.larkspire.ru//evil.example/x", portal(), opener, window, true),
            NewWindowDecision::Deny);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "larkspire-native: blocked unsafe notification href\n");
  EXPECT_TRUE(window.scripts.empty());
}

// Without a gesture, allow_navigation returns the same verdicts, but no target reaches the opener.
// Each target that would have been handed over logs exactly one line instead.
TEST(LinkPolicy, WithoutAUserGestureNothingLeavesAndNoWindowOpens) {
  // Frames a script inserts, location changes and redirects: the same verdicts, no hand-over.
  struct Case {
    std::string_view target;
    bool allow;
    bool logged;
  } navigations[] = {
      {"https://example.com/", false, true},
      {"mailto:a@example.com?attach=/etc/passwd", false, true},
      {"tel:+74950000000", false, true},
      {"https://portal.larkspire.ru/x", true, false},
      {"https://www.youtube.com/embed/x", true, false},
      {"ftp://example.com/", false, false},
  };
  for (const Case& c : navigations) {
    RecordingOpener opener;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(allow_navigation(c.target, portal(), opener, /*user_gesture=*/false), c.allow) << c.target;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opener.opened.empty()) << c.target;
    if (c.logged) {
      EXPECT_TRUE(log.starts_with("larkspire-native: outside link not opened: no user gesture")) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    } else {
      EXPECT_EQ(log, "") << c.target;
    }
  }

  // Without a gesture, every new-window request is denied, sign-in included. A portal target still
  // moves the main window by script, since it stays inside the portal.
  struct WindowCase {
    std::string_view target;
    bool navigates_main;
  } windows[] = {
      {"https://passport.yandex.ru/auth", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"https://portal.larkspire.ru/messages?conversation=5", true},
  };
  for (const WindowCase& c : windows) {
    RecordingOpener opener;
    FakeMainWindow window;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decide_new_window(c.target, portal(), opener, window, /*user_gesture=*/false), NewWindowDecision::Deny)
        << c.target;
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opener.opened.empty()) << c.target;
    EXPECT_EQ(window.scripts.size(), c.navigates_main ? 1u : 0u) << c.target;
  }
}

// hand_over_text keeps only to, cc, bcc, subject and body in a mailto query. It percent-decodes
// and lowercases their names, so "%62ody" survives as body. It drops empty pairs, valueless names,
// a trailing ? and the fragment, and splits a pair at its first '=', which keeps subject=a=b.
// Non-mailto URLs pass through as serialised.
TEST(ExternalOpener, MailtoKeepsOnlyTheFieldsMailProgramsNeed) {
  struct Case {
    std::string_view url;
    std::string_view handed_over;
  } cases[] = {
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"mailto:", "mailto:"},
      {"mailto:a@example.com?subject=Hi%20there&body=Line%0D%0A2", "mailto:a@example.com?subject=Hi%20there&body=Line%0D%0A2"},
      {"mailto:a@example.com?attach=/etc/passwd&subject=x", "mailto:a@example.com?subject=x"},
      {"mailto:?to=a@example.com&CC=b@example.com&Bcc=c@example.com&x-evil=1", "mailto:?to=a@example.com&cc=b@example.com&bcc=c@example.com"},
      {"mailto:a@example.com?%61ttach=/etc/passwd&%62ody=x", "mailto:a@example.com?body=x"},
      {"mailto:a@example.com?attachment=a&in-reply-to=b&subject", "mailto:a@example.com"},
      {"mailto:a@example.com?", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=a=b&&body=c#frag", "mailto:a@example.com?subject=a=b&body=c"},
      {"mailto:////host.example/a?attach=x&to=b@example.com", "mailto:////host.example/a?to=b@example.com"},
      {"mailto://user@host.example?attach=x", "mailto://user@host.example"},
      {"https://example.com/?attach=1#f", "https://example.com/?attach=1#f"},
  };
  for (const Case& c : cases) EXPECT_EQ(hand_over_text(*url::parse(c.url)), c.handed_over) << c.url;
}

// The clock is a lambda over now, so the test moves time by hand without sleeping. kLimit
// hand-overs pass; the rest fail with kOverLimitError. At 999 ms the window is still full, and at
// 1000 ms it has passed, so the next URL goes through.
TEST(ExternalOpener, HandOversAreBoundedToAFewPerSecond) {
  RecordingOpener system;
  auto now = std::chrono::steady_clock::time_point{};
  RateBoundedOpener opener(system, [&] { return now; });
  std::vector<std::string> answers;
  const auto open = [&](const std::string& url) {
    // Each callback runs synchronously, and answers records "ok" or its error text.
    opener.open(url, [&](Status<std::string> opened) { answers.push_back(opened ? "ok" : opened.error()); });
  };
  for (int i = 0; i < 7; ++i) open("https://example.com/" + std::to_string(i));
  EXPECT_EQ(system.opened.size(), RateBoundedOpener::kLimit);
  EXPECT_EQ(answers.back(), RateBoundedOpener::kOverLimitError);
  now += std::chrono::milliseconds(999);
  open("https://example.com/late");
  EXPECT_EQ(system.opened.size(), RateBoundedOpener::kLimit);
  now += std::chrono::milliseconds(1);
  open("https://example.com/next-second");
  EXPECT_EQ(system.opened.back(), "https://example.com/next-second");

  // Through the policy a hand-over over the bound is logged like any opener failure.
  ::testing::internal::CaptureStderr();
  // The expected stderr holds exactly one failure line. So exactly one of these five goes over the
  // bound, and allow_navigation logs it like any opener failure.
  for (int i = 0; i < 5; ++i) allow_navigation("https://example.com/flood", portal(), opener, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "larkspire-native: failed to open external URL: too many outside links in a short time\n");
}

// Scripts and styles are allowed only by the given hashes, and images only from self. connect-src
// names the page's own origin, the portal and the sign-in hosts. The base, form, frame and object
// directives are 'none'.
TEST(ConnectionPage, ContentSecurityPolicyAllowsOnlyItsOwnFilesAndTheProbe) {
  const InlineSourceHashes hashes{"'sha256-c2NyaXB0'", "'sha256-c3R5bGU='"};
  const auto csp = connection_page_csp(*url::parse("http://127.0.0.1:47812/start?x=1"), portal(), hashes);
  for (std::string_view directive :
       {"default-src 'none'", "script-src 'sha256-c2NyaXB0';", "style-src 'sha256-c3R5bGU=';", "img-src 'self';",
        "connect-src http://127.0.0.1:47812 https://portal.larkspire.ru http://oauth.yandex.ru",
        "http://*.passport.yandex.ru;", "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'",
        "object-src 'none'"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive << " in " << csp;
  }
  EXPECT_EQ(csp.find("unsafe"), std::string::npos);
  // The first * after connect-src is the one in *.oauth, so the fixed origins carry no wildcard.
  EXPECT_EQ(csp.find('*', csp.find("connect-src")), csp.find("*.oauth"));
  // The same origin twice is named once; an address that is not a web origin adds nothing.
  const auto same = connection_page_csp(portal(), portal(), hashes);
  EXPECT_EQ(same.find("https://portal.larkspire.ru"), same.rfind("https://portal.larkspire.ru"));
  // An address with no host adds nothing, giving the same policy as passing the portal twice.
  EXPECT_EQ(connection_page_csp(*url::parse("portal.example:8080"), portal(), hashes), same);
}

// refresh_title_on_load sets window_title only on Finished, and only for portal or sign-in URLs.
// Local pages and embedded video leave the title alone.
TEST(LinkPolicy, TitleIsResetAfterPortalAndSignInPagesFinishLoading) {
  struct Case {
    LoadEvent event;
    std::string_view url;
    bool reset;
  } cases[] = {
      {LoadEvent::Finished, "https://portal.larkspire.ru/messages", true},
      {LoadEvent::Finished, "https://passport.yandex.ru/", true},
      {LoadEvent::Started, "https://portal.larkspire.ru/", false},
      {LoadEvent::Finished, "larkspire://localhost/index.html", false},
      {LoadEvent::Finished, "https://www.youtube.com/embed/x", false},
  };
  for (const Case& c : cases) {
    FakeMainWindow window;
    refresh_title_on_load(c.event, c.url, portal(), window);
    EXPECT_EQ(window.titles, c.reset ? std::vector<std::string>{window_title()} : std::vector<std::string>{})
        << c.url;
  }
  EXPECT_EQ(window_title(), "Ларкспайр (0.1.10)");
}

}  // namespace
}  // namespace larkspire::shell
