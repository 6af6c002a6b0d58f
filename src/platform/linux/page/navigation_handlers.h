// The link policy and the new-window decision, attached to a web view: the main
// view and every sign-in window it opens.
#pragma once

#include <webkit/webkit.h>

#include "shell/platform_services.h"
#include "shell/identity/portal_address.h"

namespace larkspire::linux_platform {

// Outlives every view it is connected to.
struct NavigationContext {
  // Copies of the portal address of their own for the navigation and new-window handlers.
  shell::PortalAddress navigation_portal;
  shell::PortalAddress new_window_portal;
  shell::UrlOpener& opener;  // every hand-over, from the policy or a command
  shell::MainWindow& main_window;
};

void connect_navigation_handlers(WebKitWebView* view, NavigationContext& context);

}  // namespace larkspire::linux_platform
