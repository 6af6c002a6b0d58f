// On its own: the X11 header defines names (Status, Bool) that the shell's headers use.
#include "platform/linux/window/monitor_area.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace larkspire::linux_platform {

GdkRectangle usable_monitor_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    GdkRectangle work_area{};
    gdk_x11_monitor_get_workarea(monitor, &work_area);
    if (work_area.width > 0 && work_area.height > 0) area = work_area;
  }
#endif
  return area;
}

}  // namespace larkspire::linux_platform
