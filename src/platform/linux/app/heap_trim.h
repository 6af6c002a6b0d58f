// Memory that start-up frees but the C library keeps.
#pragma once

namespace larkspire::linux_platform {

// Start-up (GTK, the engine, the connection page) frees several MiB inside the
// malloc heap, which glibc keeps in the process for reuse: the window's process
// would carry them all day. Called once the first portal page has loaded: after
// the loop has been idle a moment, they go back to the system.
void return_start_up_heap_soon();

}  // namespace larkspire::linux_platform
