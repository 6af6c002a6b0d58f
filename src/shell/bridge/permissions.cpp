/*
 * Holds the fixed permission and capability tables and decides whether a command may run for a
 * given window and caller. is_command_allowed maps the command to its permission, then looks for a
 * capability that grants that permission in that window. A local caller needs a capability marked
 * local, and a remote caller needs an origin that matches one of the capability's URL patterns.
 * classify_caller decides which kind of caller a page is from its origin text. Both tables are
 * built on first use and returned by reference.
 */
#include "shell/bridge/permissions.h"

#include <algorithm>

#include "shell/identity/app_info.h"
#include "shell/identity/local_pages.h"
#include "url/url.h"

namespace larkspire::shell {
namespace {

// The default portal origin as the parser serialises it (lower case, no default port).
std::string default_portal_origin() {
  // When the build's origin does not parse, its raw text is used, and a caller's serialised origin
  // must then equal it byte for byte.
  const auto parsed = url::parse(build::kPortalOrigin);
  return parsed ? parsed->origin().serialize() : std::string(build::kPortalOrigin);
}

}  // namespace

const std::vector<Permission>& all_permissions() {
  static const std::vector<Permission> permissions = {
      {"allow-native-clear-session", "native_clear_session"},
      {"allow-native-notification-permission", "native_notification_permission"},
      {"allow-native-notify", "native_notify"},
      {"allow-native-open-external", "native_open_external"},
      {"allow-native-request-notification-permission", "native_request_notification_permission"},
      {"allow-native-set-badge", "native_set_badge"},
      {"allow-native-probe-portal", "native_probe_portal"},
      {"allow-portal-url", "portal_url"},
  };
  return permissions;
}

const std::vector<Capability>& all_capabilities() {
  static const std::vector<Capability> capabilities = [] {
    const std::string origin = default_portal_origin();
    // The two capabilities are disjoint. Local pages get only portal_url and the probe, and the
    // portal origin gets the other six commands, so neither set is open to the other kind of page.
    return std::vector<Capability>{
        // The platform's default core set has no commands on this shell, so
        // the local capability grants the portal address and its probe alone.
        {"shell-local", {MAIN_WINDOW_LABEL}, true, {}, {"allow-portal-url", "allow-native-probe-portal"}},
        {"portal-bridge",
         {MAIN_WINDOW_LABEL},
         true,
         {origin, origin + "/*"},
         {"allow-native-clear-session", "allow-native-notification-permission", "allow-native-notify",
          "allow-native-open-external", "allow-native-request-notification-permission",
          "allow-native-set-badge"}},
    };
  }();
  return capabilities;
}

std::optional<CallerPage> classify_caller(std::string_view origin_header) {
  // The local origin is compared verbatim before any parsing, so it need not be http or https.
  if (origin_header == LOCAL_PAGE_ORIGIN) return CallerPage{CallerPage::Context::Local, std::string(origin_header)};
  const auto parsed = url::parse(origin_header);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  const std::string serialized = parsed->origin().serialize();
  // An Origin header is exactly a serialised origin; anything else is not one.
  if (serialized != origin_header) return std::nullopt;
  return CallerPage{CallerPage::Context::Remote, serialized};
}

bool matches_url_pattern(std::string_view pattern, std::string_view text) {
  // Greedy glob with backtracking to the last "*": linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      // After a mismatch past a star, the star absorbs one more text byte, and matching resumes
      // from the pattern byte just after the star.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_command_allowed(std::string_view command, std::string_view window_label, const CallerPage& caller) {
  const auto& permissions = all_permissions();
  const auto permission = std::find_if(permissions.begin(), permissions.end(),
                                       [&](const Permission& p) { return p.command == command; });
  // A command with no permission entry is denied whatever the caller.
  if (permission == permissions.end()) return false;
  for (const Capability& capability : all_capabilities()) {
    const bool grants = std::find(capability.permissions.begin(), capability.permissions.end(),
                                  permission->identifier) != capability.permissions.end();
    const bool in_window = std::find(capability.windows.begin(), capability.windows.end(), window_label) !=
                           capability.windows.end();
    if (!grants || !in_window) continue;
    // A local caller ignores the URL patterns, and a remote caller ignores the local flag.
    if (caller.context == CallerPage::Context::Local) {
      if (capability.local) return true;
      continue;
    }
    // A caller origin never has a path, so with an origin-only capability only the exact origin
    // pattern can match.
    for (const std::string& pattern : capability.remote_url_patterns) {
      if (matches_url_pattern(pattern, caller.origin)) return true;
    }
  }
  return false;
}

}  // namespace larkspire::shell
