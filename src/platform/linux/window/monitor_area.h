// The part of a monitor that windows may use, and what the window manager adds
// around a window.
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "shell/page/window_fit.h"

namespace larkspire::linux_platform {

// The monitor without panels and docks where the windowing system tells it
// (X11's work area); on Wayland, which does not tell, the monitor less a margin
// for panels. In logical pixels.
GdkRectangle usable_monitor_area(GdkMonitor* monitor);

// The window manager's frame around a shown X11 window (_NET_FRAME_EXTENTS), in
// logical pixels; nothing where it is not known (Wayland, no window manager).
std::optional<shell::FrameExtents> window_manager_frame(GtkWindow* window);

// A window manager may place a window partly outside the area, and a shown window keeps its
// size when GTK is given a smaller one: on X11 the window manager is asked to move and
// shrink the window so that its frame lies inside `area` (logical pixels).
void place_frame_inside(GtkWindow* window, const GdkRectangle& area);

}  // namespace larkspire::linux_platform
