// GL or CPU rendering for the window and the web view, chosen once at start-up.
#pragma once

#include <gdk/gdk.h>
#include <webkit/webkit.h>

#include "shell/rendering_choice.h"

namespace larkspire::linux_platform {

// Reads what the machine offers (no GL context is created), chooses, and in CPU
// mode tells GTK and WebKit's web processes through their environment variables.
// Call with the open display, before any window, web view or thread exists.
shell::RenderingChoice choose_and_apply_rendering(GdkDisplay* display);

// The web view's half of the choice: no accelerated compositing in CPU mode.
void apply_rendering_to_web_view(WebKitSettings* settings, shell::RenderingMode mode);

}  // namespace larkspire::linux_platform
