// The page's alert(), confirm() and prompt() in the shell's own Russian dialogs,
// answered as in a browser. The engine's own say "JavaScript - <address>" with
// "Cancel" and "OK" (its Russian catalogue lacks them). From the page's second
// question on, the user may stop its questions until the page is loaded again;
// then they are answered at once (confirm() false, prompt() null).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

void install_script_dialogs(GtkWindow* window, WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
