// The part of a monitor that windows may use.
#pragma once

#include <gtk/gtk.h>

namespace larkspire::linux_platform {

// The monitor without panels and docks where the windowing system tells it
// (X11's work area), else the whole monitor; in logical pixels.
GdkRectangle usable_monitor_area(GdkMonitor* monitor);

}  // namespace larkspire::linux_platform
