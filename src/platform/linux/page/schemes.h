// The URL scheme of the shell's own pages (the connection page, served from
// the embedded assets).
#pragma once

#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// Registers the scheme on the context, with its security properties.
void register_shell_schemes(WebKitWebContext* context);

}  // namespace larkspire::linux_platform
