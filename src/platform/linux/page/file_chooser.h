// The file chooser for a page's file inputs: filtered by the input's MIME types
// and extensions, with "Все файлы" to fall back on.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

void install_file_chooser(GtkWindow* window, WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
