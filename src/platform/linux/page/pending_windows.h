// Blank windows that a page opens in the user's click: kept unshown as
// pending windows until their first real navigation, which the link policy
// decides (see shell/navigation/pending_window.h). A portal page opens in the
// main window, a download downloads, an outside page goes to the user's
// browser, a sign-in page gets its window; the pending window goes away, or
// after a bound when nothing navigates it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/page/navigation_handlers.h"

namespace larkspire::linux_platform {

// The view that WebKit gives the page's window.open(''), or nullptr when the
// window is refused (no user gesture, too many pending; logged).
GtkWidget* open_pending_window(WebKitWebView* opener_view, bool user_gesture, NavigationContext& context);

// Marks a view whose downloads count as the main window's (a pending window
// loading a portal address).
inline constexpr const char* kActsForMainViewKey = "larkspire-acts-for-main-view";

}  // namespace larkspire::linux_platform
