/*
 * Tests the bridge's command gate. all_permissions lists eight permissions, each named after its
 * command. is_command_allowed grants a command by caller context, origin, window label and exact
 * command name, and classify_caller accepts only exact origin strings. matches_url_pattern treats
 * * as any text, and check_ipc_call refuses a call unless its origin, window and command all pass.
 */
#include "shell/bridge/ipc_gate.h"
#include "shell/bridge/permissions.h"

#include <gtest/gtest.h>

#include "shell/identity/app_info.h"
#include "url/url.h"

namespace larkspire::shell {
namespace {

// Serialized from the parsed build origin, so the expected portal origin has no path or trailing
// slash.
std::string default_origin() { return url::parse(build::kPortalOrigin)->origin().serialize(); }

TEST(Permissions, EightPermissionsEachAllowOneCommand) {
  ASSERT_EQ(all_permissions().size(), 8u);
  for (const Permission& permission : all_permissions()) {
    std::string expected = "allow-" + std::string(permission.command);
    // The identifier is "allow-" plus the command with underscores turned into dashes, so
    // native_notify gives allow-native-notify.
    for (char& c : expected) c = c == '_' ? '-' : c;
    EXPECT_EQ(permission.identifier, expected);
  }
}

// portal_url and native_probe_portal are granted only to the local page; other listed commands are
// also granted to the portal origin. Another origin, a look-alike suffix, a window other than
// "main", a changed case or trailing blank, or a command outside the list is refused.
TEST(Permissions, GrantsFollowContextWindowAndCommand) {
  const CallerPage local{CallerPage::Context::Local, "larkspire://localhost"};
  const CallerPage portal{CallerPage::Context::Remote, default_origin()};
  const CallerPage other{CallerPage::Context::Remote, "https://www.youtube.com"};
  const CallerPage lookalike{CallerPage::Context::Remote, default_origin() + ".evil.example"};
  struct Case {
    std::string_view command;
    std::string_view window;
    const CallerPage* caller;
    bool allowed;
  } cases[] = {
      {"portal_url", "main", &local, true},
      {"portal_url", "main", &portal, false},
      {"native_probe_portal", "main", &local, true},
      {"native_probe_portal", "main", &portal, false},
      {"native_probe_portal", "main", &other, false},
      {"native_notify", "main", &local, true},
      {"native_notify", "main", &portal, true},
      {"native_set_badge", "main", &portal, true},
      {"native_clear_session", "main", &portal, true},
      {"native_open_external", "main", &portal, true},
      {"native_notification_permission", "main", &portal, true},
      {"native_request_notification_permission", "main", &portal, true},
      {"native_notify", "main", &other, false},
      {"native_notify", "main", &lookalike, false},
      {"native_notify", "popup", &portal, false},
      {"portal_url", "", &local, false},
      {"Native_notify", "main", &portal, false},
      {"native_notify ", "main", &portal, false},
      {"dialog_confirm", "main", &local, false},
      {"opener_open_url", "main", &portal, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_command_allowed(c.command, c.window, *c.caller), c.allowed)
        << c.command << " in " << c.window << " from " << c.caller->origin;
  }
}

// An origin must be exact: no trailing slash, no upper case, no default port. The local scheme is
// accepted only with host localhost, the opaque "null" is refused, and an http origin with an
// explicit non-default port is remote.
TEST(Permissions, CallerComesOnlyFromAWellFormedOrigin) {
  struct Case {
    std::string_view header;
    std::optional<CallerPage::Context> context;
  } cases[] = {
      {"larkspire://localhost", CallerPage::Context::Local},
      {"https://portal.example", CallerPage::Context::Remote},
      {"http://127.0.0.1:47811", CallerPage::Context::Remote},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"larkspire://elsewhere", std::nullopt},
      {"larkspire-asset://localhost", std::nullopt},
      {"https://portal.example/", std::nullopt},  // a URL, not an origin
      {"HTTPS://PORTAL.EXAMPLE", std::nullopt},
      {"https://portal.example:443", std::nullopt},
      {"file://", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto caller = classify_caller(c.header);
    ASSERT_EQ(caller.has_value(), c.context.has_value()) << c.header;
    if (caller) {
      EXPECT_EQ(caller->context, *c.context) << c.header;
    }
  }
}

TEST(Permissions, UrlPatternStarMatchesAnyText) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  } cases[] = {
      {"https://a.example", "https://a.example", true},
      {"https://a.example/*", "https://a.example/", true},
      {"https://a.example/*", "https://a.example/messages/1?x#y", true},
      {"https://a.example/*", "https://a.example", false},
      {"https://a.example/*", "https://a.example.evil/x", false},
      {"*", "", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_url_pattern(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// The facts are an optional origin, the window label and the command; a missing origin and the
// sandboxed "null" are refused like any foreign origin.
TEST(IpcGate, RefusesBeforeAnythingElseUnlessEveryFactHolds) {
  const std::string portal = default_origin();
  struct Case {
    const char* what;
    IpcCallFacts facts;
    bool allowed;
  } cases[] = {
      {"the portal's page", {std::string_view(portal), "main", "native_notify"}, true},
      {"no origin", {std::nullopt, "main", "native_notify"}, false},
      {"opaque origin (sandboxed frame)", {"null", "main", "native_notify"}, false},
      {"another origin", {"https://evil.example", "main", "native_notify"}, false},
      {"another web view", {std::string_view(portal), "", "native_notify"}, false},
      {"unknown command", {std::string_view(portal), "main", "native_quit"}, false},
      {"a command in other letter case", {std::string_view(portal), "main", "Native_Notify"}, false},
      {"a command with a trailing blank", {std::string_view(portal), "main", "native_notify "}, false},
      {"portal_url from the portal", {std::string_view(portal), "main", "portal_url"}, false},
      {"portal_url from the local page", {"larkspire://localhost", "main", "portal_url"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(check_ipc_call(c.facts).allowed, c.allowed) << c.what;
}

}  // namespace
}  // namespace larkspire::shell
