// The engine's settings for a window that shows one site all day.
#pragma once

#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// Caches sized for one site rather than a browser's many tabs: a smaller memory
// cache that keeps fewer dead resources, the disk cache kept. Call before the
// first web process starts.
void configure_engine_for_one_site(WebKitWebContext* context);

// No back-forward cache: a page the user leaves is not kept alive (its scripts'
// heap, and after a sign-in host its whole web process) for a back button the
// window does not have; going back loads the page again.
void configure_view_for_one_site(WebKitSettings* settings);

}  // namespace larkspire::linux_platform
