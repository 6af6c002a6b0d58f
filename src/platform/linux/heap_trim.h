// Memory that start-up frees but the C library keeps.
#pragma once

#include <webkit/webkit.h>

namespace larkspire::linux_platform {

// Start-up (GTK, the engine, the connection page) frees several MiB inside the
// malloc heap, which glibc keeps in the process for reuse: the window's process
// would carry them all day. Once the first portal page has loaded and the loop has
// been idle a moment, they go back to the system, once.
void return_start_up_heap_after_first_load(WebKitWebView* view);

}  // namespace larkspire::linux_platform
