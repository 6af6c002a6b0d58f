// How the desktop knows the window and lets it come forward: its class and icon
// (so docks and taskbars match it with the desktop entry) and presenting it with
// an activation token (Wayland) or the X server's time (X11).
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace larkspire::linux_platform {

// Before GTK opens the display: the program name that becomes the X11 window's
// instance name (the application id, as the desktop entry's StartupWMClass says).
void name_the_program_after_the_application();

// After GTK has opened the display: the X11 class is the application id too, and
// every window carries the application's icon.
void identify_windows_with_the_application();

// Un-minimises, shows and raises the window with the keyboard focus. On Wayland an
// activation token (from a notification's click or the tray's host) lets the
// compositor bring it in front of another program; on X11 the X server's current
// time makes the request count as the user's.
void present_window(GtkWindow* window, const std::string& activation_token);

}  // namespace larkspire::linux_platform
