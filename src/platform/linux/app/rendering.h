// GL or CPU rendering for the window and the web view, chosen once at start-up.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/identity/rendering_choice.h"

namespace larkspire::linux_platform {

// Reads what the machine offers (no GL context is created), chooses, and in CPU
// mode tells GTK and WebKit's web processes through their environment variables.
// Call before GTK opens the display (GTK prepares GL as it opens an X display)
// and before any thread exists.
shell::RenderingChoice choose_and_apply_rendering();

// The toolkit's half, once GTK is initialised: in CPU mode, scrollbars that stay
// on screen instead of overlay ones that appear and fade (see rendering.cpp).
void apply_rendering_to_toolkit(shell::RenderingMode mode);

// The web view's half of the choice: no accelerated compositing in CPU mode.
void apply_rendering_to_web_view(WebKitSettings* settings, shell::RenderingMode mode);

}  // namespace larkspire::linux_platform
