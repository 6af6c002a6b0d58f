// The page's permission requests: camera and microphone asked of the user for
// the portal's own origin in the main window (the answer remembered), every
// other request refused.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// `state_folder` holds the remembered answers.
void install_permission_requests(GtkWindow* window, WebKitWebView* web_view, std::string state_folder);

}  // namespace larkspire::linux_platform
