// The shell's own sign-in dialog for HTTP authentication (Basic, Digest, NTLM,
// Negotiate), in Russian, instead of the engine's built-in one.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// Answers the view's authentication requests with a dialog over `window`.
void install_authentication_dialog(GtkWindow* window, WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
