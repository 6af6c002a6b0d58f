// On its own: the X11 header defines names (Status, Bool) that the shell's headers use.
#include "platform/linux/window/monitor_area.h"
#include <algorithm>

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

namespace larkspire::linux_platform {
namespace {
// Where a Wayland compositor keeps panels or docks we cannot see.
constexpr int kWaylandMarginWidth = 48;
constexpr int kWaylandMarginHeight = 64;
}  // namespace

// On X11 the window manager's work area replaces the whole monitor when it has a size; elsewhere
// the geometry is shrunk by fixed margins but never below half, keeping its origin. For example, a
// 1920×1080 monitor gives 1872×1016, while a 60-pixel-wide one gives 30, since 60−48 = 12 is less
// than half.
GdkRectangle usable_monitor_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    GdkRectangle work_area{};
    gdk_monitor_get_workarea(monitor, &work_area);
    // An empty work area is not used, and the full geometry stays.
    if (work_area.width > 0 && work_area.height > 0) area = work_area;
    return area;
  }
#endif
  area.width = std::max(area.width - kWaylandMarginWidth, area.width / 2);
  area.height = std::max(area.height - kWaylandMarginHeight, area.height / 2);
  return area;
}

// Reads the four _NET_FRAME_EXTENTS values in the property's order and converts them from device
// to logical pixels. It returns nothing on other backends, before the window is realized, and when
// the property is absent or not four 32-bit cardinals.
std::optional<shell::FrameExtents> window_manager_frame(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(surface);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left_over = 0;
  unsigned char* data = nullptr;
  // The trap keeps an X error, such as one for a window already gone, from ending the process; the
  // error is dropped and the status check below decides.
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(
      xdisplay, gdk_x11_window_get_xid(surface), gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS"),
      0, 4, False, XA_CARDINAL, &type, &format, &items, &left_over, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<shell::FrameExtents> frame;
  if (status == Success && type == XA_CARDINAL && format == 32 && items == 4 && data != nullptr) {
    // Xlib hands format-32 property data back as an array of long, not of 32-bit ints.
    const auto* values = reinterpret_cast<const long*>(data);
    // A scale of at least 1 keeps the division below defined.
    const int scale = std::max(1, gdk_window_get_scale_factor(surface));
    // Rounded up: a border of one screen pixel still needs its room at scale 2.
    const auto logical = [&](long pixels) { return static_cast<int>((pixels + scale - 1) / scale); };
    frame = shell::FrameExtents{logical(values[0]), logical(values[1]), logical(values[2]), logical(values[3])};
  }
  // Freed whenever Xlib returned a buffer, whether or not its contents were used.
  if (data != nullptr) XFree(data);
  return frame;
#else
  (void)window;
  return std::nullopt;
#endif
}

// Asks the window manager to move, and if needed shrink, the window so that it and its frame lie
// inside `area` in logical pixels. A size that fits is kept and only the position is nudged.
// Nothing is done off X11, without frame extents, or when X cannot report the window's size and
// origin.
void place_frame_inside(GtkWindow* window, const GdkRectangle& area) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return;
  const auto frame = window_manager_frame(window);
  if (!frame) return;  // no window manager to ask
  GdkDisplay* display = gdk_window_get_display(surface);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const Window xid = gdk_x11_window_get_xid(surface);
  const int scale = std::max(1, gdk_window_get_scale_factor(surface));
  XWindowAttributes attributes{};
  int x = 0;
  int y = 0;
  Window child = None;
  gdk_x11_display_error_trap_push(display);
  // XTranslateCoordinates gives the window's origin in root coordinates, the same device pixels
  // the clamp below works in.
  const bool known = XGetWindowAttributes(xdisplay, xid, &attributes) != 0 &&
                     XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child) != 0;
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!known) return;
  // In the screen's pixels, the window itself (without the frame).
  const int left = area.x * scale + frame->left * scale;
  const int top = area.y * scale + frame->top * scale;
  const int width = std::min(attributes.width, (area.width - frame->left - frame->right) * scale);
  const int height = std::min(attributes.height, (area.height - frame->top - frame->bottom) * scale);
  // A frame as large as the area leaves no room, and the window stays where it is.
  if (width <= 0 || height <= 0) return;
  // At scale 1, take area 0,0 1000×800, a left and right frame of 5 each, and a 600-wide window at
  // x 990: the width stays 600, x may run from 5 to 5+990−600 = 395, so it becomes 395.
  const int new_x = std::clamp(x, left, left + (area.width - frame->left - frame->right) * scale - width);
  const int new_y = std::clamp(y, top, top + (area.height - frame->top - frame->bottom) * scale - height);
  // Already inside: no message is sent.
  if (new_x == x && new_y == y && width == attributes.width && height == attributes.height) return;
  // _NET_MOVERESIZE_WINDOW: static gravity (the client's own position), x, y, width and height
  // given, from an application.
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = xid;
  message.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_MOVERESIZE_WINDOW");
  message.xclient.format = 32;
  // Bits 8 to 11 mark x, y, width and height as given; bit 12 sets the request's source to an
  // application, as EWMH defines.
  message.xclient.data.l[0] = StaticGravity | (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (1 << 12);
  message.xclient.data.l[1] = new_x;
  message.xclient.data.l[2] = new_y;
  message.xclient.data.l[3] = width;
  message.xclient.data.l[4] = height;
  // Sent to the root window with the substructure masks, as EWMH requires, so the window manager
  // receives it; XFlush sends it now instead of with the next request.
  XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &message);
  XFlush(xdisplay);
#else
  (void)window;
  (void)area;
#endif
}

}  // namespace larkspire::linux_platform
