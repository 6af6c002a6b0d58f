// A page whose web process crashed or stopped responding: reloaded at once after
// a first crash, an error page with "Перезагрузить" when it keeps crashing, and a
// question (wait or reload) while it does not respond.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

void install_page_recovery(GtkWindow* window, WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
