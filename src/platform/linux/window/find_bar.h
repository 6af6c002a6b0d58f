// Find in page: a search bar above the web view (Ctrl+F, F3 / Shift+F3,
// Enter / Shift+Enter, Escape), case-insensitive and wrapping, every match
// highlighted, the count shown as "3 из 12".
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// The web view with the find bar above it: the widget to put into the window.
// The keys are the window's.
GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
