// The link policy: which navigations stay in the web view, which leave for the
// user's default programs, and what happens to new-window requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform_services.h"
#include "shell/identity/portal_address.h"
#include "url/url.h"

namespace larkspire::shell {

bool is_portal_origin(const url::Url& target, const PortalAddress& portal);
bool is_sign_in_url(const url::Url& target);
bool is_embed_host(std::string_view host);
// The sign-in hosts as host patterns: exact hosts, and "*." + each suffix rule.
std::vector<std::string> sign_in_host_patterns();

struct NavigationVerdict {
  bool allow = false;
  bool hand_to_opener = false;  // cancelled, and the URL goes to the external opener
};
NavigationVerdict decide_navigation(const url::Url& target, const PortalAddress& portal);

struct NewWindowVerdict {
  bool allow = false;                           // open a real second window
  bool hand_to_opener = false;                  // denied, URL goes to the external opener
  std::optional<std::string> navigate_in_main;  // denied, the main window navigates here instead
};
NewWindowVerdict decide_new_window_for(const url::Url& target, const PortalAddress& portal);

// The handlers with their effects: the opener is called for outside links and
// the in-portal navigation for portal pages that asked for a new window.
// `user_gesture` says whether the user's own click or key press started the
// request: only then may a URL leave for the system, or a new window open.
// Without it the hand-over is dropped with one log line; which navigations
// stay in the web view does not depend on it.
bool allow_navigation(std::string_view target, const PortalAddress& portal, UrlOpener& opener, bool user_gesture);
enum class NewWindowDecision { Allow, Deny };
NewWindowDecision decide_new_window(std::string_view target, const PortalAddress& portal, UrlOpener& opener,
                                    MainWindow& main_window, bool user_gesture);

enum class LoadEvent { Started, Finished };
void refresh_title_on_load(LoadEvent event, std::string_view page_url, const PortalAddress& portal,
                           MainWindow& main_window);

}  // namespace larkspire::shell
