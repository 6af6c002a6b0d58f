// The web view's context menu, filtered: no item opens a second window, the
// connection page has no history items, downloads go through the shell's
// download handling as the user's own choice.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/linux/page/downloads.h"

namespace larkspire::linux_platform {

// `downloads` must outlive the web view.
void install_context_menu_filter(WebKitWebView* web_view, DownloadHandler& downloads);

}  // namespace larkspire::linux_platform
