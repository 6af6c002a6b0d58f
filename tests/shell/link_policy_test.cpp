#include "shell/link_policy.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "shell/app_info.h"

namespace larkspire::shell {
namespace {

using testing::FakeMainWindow;
using testing::RecordingOpener;

const PortalAddress& portal() {
  static const PortalAddress address = *url::parse("https://portal.larkspire.ru");
  return address;
}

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
  for (const NavigationCase& c : cases) {
    RecordingOpener opener;
    EXPECT_EQ(allow_navigation(c.target, portal(), opener), c.allow) << c.target;
    EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.target;
  }
}

TEST(LinkPolicy, OpenerGetsTheSerialisedUrlAndItsFailureIsOnlyLogged) {
  RecordingOpener opener;
  opener.failure = "no method available";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(allow_navigation("HTTPS://Example.COM", portal(), opener));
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
  EXPECT_TRUE(is_portal_origin(*url::parse("foo://host/y"), custom));
  EXPECT_FALSE(is_portal_origin(*url::parse("foo://host:1/y"), custom));
}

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
    EXPECT_EQ(decide_new_window(c.target, portal(), opener, window), c.decision) << c.target;
    EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u) << c.target;
    if (c.script_href) {
      ASSERT_EQ(window.scripts.size(), 1u) << c.target;
      EXPECT_NE(window.scripts[0].find("var h=\"" + *c.script_href + "\";"), std::string::npos) << window.scripts[0];
    } else {
      EXPECT_TRUE(window.scripts.empty()) << c.target;
    }
  }
}

TEST(LinkPolicy, ProtocolRelativePortalPathInNewWindowIsBlockedAndLogged) {
  RecordingOpener opener;
  FakeMainWindow window;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(decide_new_window("https://portal.larkspire.ru//evil.example/x", portal(), opener, window),
            NewWindowDecision::Deny);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "larkspire-native: blocked unsafe notification href\n");
  EXPECT_TRUE(window.scripts.empty());
}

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
