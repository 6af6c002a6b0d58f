// Printing the page: Ctrl+P and the page's window.print() both open GTK's print
// dialog, which starts with the printer and settings last used in this session.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

void install_printing(GtkWindow* window, WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
