// On its own: the X11 header defines names (Status, Bool) that the shell's headers use.
#include "platform/linux/window/window_presentation.h"

#include <larkspire/build_config.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace larkspire::linux_platform {

namespace {
const std::string& application_id() {
  static const std::string id(build::kAppId);
  return id;
}
}  // namespace

void name_the_program_after_the_application() { g_set_prgname(application_id().c_str()); }

void identify_windows_with_the_application() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  // GTK would capitalise the first letter of the program name; docks compare the class
  // with StartupWMClass as written.
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) gdk_set_program_class(application_id().c_str());
#endif
  gtk_window_set_default_icon_name(application_id().c_str());
}

void present_window(GtkWindow* window, const std::string& activation_token) {
  if (window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  gtk_window_deiconify(window);
#ifdef GDK_WINDOWING_WAYLAND
  // GTK hands the display's startup id to the compositor with the next focus request.
  if (!activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
  }
#else
  (void)activation_token;
#endif
  gtk_widget_show(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)); surface != nullptr) {
      time = gdk_x11_get_server_time(surface);
      gdk_x11_window_set_user_time(surface, time);
    }
  }
#endif
  gtk_window_present_with_time(window, time);
}

}  // namespace larkspire::linux_platform
