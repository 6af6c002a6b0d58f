// The page's prompt() in the shell's own Russian dialog. The engine's own
// prompt says "JavaScript - <address>" with "Cancel" and "OK" (its Russian
// catalogue lacks them). alert() and confirm() are the services' page scripts'.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

void install_script_dialogs(GtkWindow* window, WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
