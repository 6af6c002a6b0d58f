#include "platform/linux/app/rendering.h"

#include <memory>
#include <string>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include "platform/linux/support/glib_ptr.h"

namespace larkspire::linux_platform {
namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The kernel driver behind each DRM render node: /dev/dri/renderD128 ->
// /sys/class/drm/renderD128/device/driver -> .../drivers/i915.
struct DirClose {
  void operator()(GDir* directory) const { g_dir_close(directory); }
};

std::vector<std::string> render_node_drivers() {
  std::vector<std::string> drivers;
  std::unique_ptr<GDir, DirClose> directory(g_dir_open("/dev/dri", 0, nullptr));
  if (!directory) return drivers;
  while (const char* name = g_dir_read_name(directory.get())) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    const std::string link = std::string("/sys/class/drm/") + name + "/device/driver";
    glib::CharPtr target(g_file_read_link(link.c_str(), nullptr));
    glib::CharPtr driver(target ? g_path_get_basename(target.get()) : nullptr);
    drivers.emplace_back(driver ? driver.get() : "");
  }
  return drivers;
}

// Whether GTK will open an X11 display: GDK_BACKEND when set, else Wayland first.
bool gtk_will_use_x11() {
  const char* backend = g_getenv("GDK_BACKEND");
  if (backend != nullptr && backend[0] != '\0') return g_str_has_prefix(backend, "x11");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return (wayland == nullptr || wayland[0] == '\0') && g_getenv("DISPLAY") != nullptr;
}

struct XDisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// An X11 server without DRI3, DRI2 or NVIDIA's GLX (Xvfb, Xvnc, xrdp, ssh -X)
// leaves Mesa nothing but software rendering, whatever the hardware. Asked over
// a short connection of its own: GTK's display does not exist yet.
std::optional<bool> display_offers_direct_rendering() {
  if (!gtk_will_use_x11()) return std::nullopt;
  std::unique_ptr<Display, XDisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
    if (XQueryExtension(display.get(), extension, &opcode, &first_event, &first_error)) return true;
  }
  return false;
}

}  // namespace

shell::RenderingChoice choose_and_apply_rendering() {
  shell::GraphicsFacts facts;
  facts.override_setting = environment_value(shell::RENDERING_OVERRIDE_VARIABLE);
  facts.mesa_always_software = environment_value("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = environment_value("GALLIUM_DRIVER");
  facts.render_node_drivers = render_node_drivers();
  facts.vendor_gpu_device = g_file_test("/dev/nvidiactl", G_FILE_TEST_EXISTS);
  facts.display_offers_direct_rendering = display_offers_direct_rendering();
  const shell::RenderingChoice choice = shell::choose_rendering(facts);
  if (choice.mode == shell::RenderingMode::Cpu) {
    // A user's own setting of these wins (the last argument: do not overwrite).
    // Without GL, GTK skips the GL context it otherwise prepares for its windows.
    g_setenv("GDK_GL", "disable", FALSE);
    // GTK 3 and the engine read this for scrollbars that stay (see apply_rendering_to_toolkit).
    g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
    // Read by the web processes, which inherit this environment: paint tiles with
    // Skia on the CPU instead of through (software) OpenGL.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // The DMA-BUF renderer exists to share GPU buffers; without a GPU the web
    // process hands over plain bitmaps, and the shell keeps no GL state for it.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Without a GPU there is no device to find: a path that names none spares the
    // engine its probe (an OpenGL display, hence Mesa's software rasteriser, in
    // this process), and its web processes use a display without a device, as
    // they would after the probe.
    if (!choice.look_for_gpu_device) g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none", FALSE);
  }
  return choice;
}

void apply_rendering_to_toolkit(shell::RenderingMode mode) {
  if (mode != shell::RenderingMode::Cpu) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr || g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "gtk-overlay-scrolling") == nullptr) {
    return;  // GTK 3: the environment variable set with the choice says it
  }
  // The engine follows this setting for the page's scrollbars. An overlay
  // scrollbar shows when a page taller than the window loads and then fades out
  // in about twenty steps; without compositing every step repaints and uploads the
  // whole window (about 1.2 s of CPU here and 0.4 s of the X server's). Classic
  // scrollbars are painted once, stay visible and can be dragged.
  g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
}

void apply_rendering_to_web_view(WebKitSettings* settings, shell::RenderingMode mode) {
  if (mode != shell::RenderingMode::Cpu) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace larkspire::linux_platform
