// The engine's network process can end (a crash, the OOM killer). WebKit starts
// a new one for the next request, but the cookies that lived only in the old
// one's memory (session cookies) are gone and the page is not told. The shell
// watches the process and reloads the page when it ends, so that the portal
// notices at once (a sign-in page when its session is gone) instead of failing
// on the user's next action.
#pragma once

#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

void watch_network_process(WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
