// The link policy and the new-window decision, attached to a web view: the main
// view and every sign-in window it opens.
#pragma once

#include <cstddef>

#include <webkit2/webkit2.h>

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
  // Blank windows opened in a click and waiting for their first real navigation.
  std::size_t pending_windows = 0;
};

void connect_navigation_handlers(WebKitWebView* view, NavigationContext& context);

// A second web view related to `opener_view` (a sign-in window keeps
// window.opener), with the shell's page scripts kept out. Floating.
WebKitWebView* new_related_view(WebKitWebView* opener_view);
// Puts a second view into a window of its own, sized from the page's window features.
void show_second_window(WebKitWebView* web_view);
// The page's window.close() closes the window that holds the view.
void close_window_with_view(WebKitWebView* view);

}  // namespace larkspire::linux_platform
