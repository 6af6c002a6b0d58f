// A portal page that fails to load (the portal down, the network gone, a bad
// certificate, a proxy error) shows the shell's own page in Russian instead of the
// engine's one line of English, and comes back by itself: the shell asks the portal
// again with a growing delay while the window is shown and whenever the network
// changes, and loads the page the user was on once the portal answers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/platform_services.h"

namespace larkspire::linux_platform {

// The main view only; `probe` outlives the view.
void install_load_failure_recovery(GtkWindow* window, WebKitWebView* web_view, shell::PortalProbe& probe);

}  // namespace larkspire::linux_platform
