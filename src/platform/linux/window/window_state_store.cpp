#include "platform/linux/window/window_state_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include <glib/gstdio.h>

#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/window/monitor_area.h"
#include "platform/linux/support/private_files.h"
#include "shell/identity/app_info.h"

namespace larkspire::linux_platform {
namespace {

// A state file is a few lines; anything much larger is not ours.
constexpr goffset kMaxStateFileBytes = 64 * 1024;

// The largest monitor's usable area: the window may be placed on any of them.
std::optional<shell::ScreenArea> largest_screen() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GListModel* monitors = gdk_display_get_monitors(display);
  std::optional<shell::ScreenArea> largest;
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    glib::ObjectPtr<GdkMonitor> monitor(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i)));
    const GdkRectangle geometry = usable_monitor_area(monitor.get());
    if (!largest || geometry.width * geometry.height > largest->width * largest->height) {
      largest = shell::ScreenArea{geometry.width, geometry.height};
    }
  }
  return largest;
}

void apply(const shell::WindowState& state, GtkWindow* window, WebKitWebView* web_view) {
  gtk_window_set_default_size(window, state.width, state.height);
  if (state.maximized) gtk_window_maximize(window);
  webkit_web_view_set_zoom_level(web_view, state.zoom_percent / 100.0);
}

}  // namespace

std::string window_state_folder() {
  glib::CharPtr folder(g_build_filename(g_get_user_state_dir(), std::string(build::kAppId).c_str(), nullptr));
  return folder.get();
}

WindowStateStore::WindowStateStore(std::string folder) : folder_(std::move(folder)) {
  glib::CharPtr path(
      g_build_filename(folder_.c_str(), std::string(shell::WINDOW_STATE_FILE_NAME).c_str(), nullptr));
  path_ = path.get();
}

WindowStateStore::~WindowStateStore() {
  if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  if (web_view_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(web_view_), reinterpret_cast<gpointer*>(&web_view_));
  }
}

shell::WindowState WindowStateStore::load() const {
  GStatBuf info;
  // The defaults still fit the screen: on the first run, or when the file is not ours.
  const shell::WindowState defaults = shell::parse_window_state("", largest_screen());
  if (g_stat(path_.c_str(), &info) != 0) return defaults;  // the first run
  if (!S_ISREG(info.st_mode) || info.st_size > kMaxStateFileBytes) {
    shell::log_line("window state ignored: " + path_ + " is not a small regular file");
    return defaults;
  }
  glib::ErrorOut error;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path_.c_str(), &contents, &length, error.out())) {
    shell::log_line("window state ignored: " + std::string(error.message()));
    return defaults;
  }
  glib::CharPtr owned(contents);
  return shell::parse_window_state(std::string_view(contents, length), largest_screen());
}

void WindowStateStore::attach(GtkApplication* application, GtkWindow* window, WebKitWebView* web_view) {
  window_ = window;
  web_view_ = web_view;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(web_view), reinterpret_cast<gpointer*>(&web_view_));
  apply(load(), window, web_view);

  // Closing the window ends the shell; a session that ends (SIGTERM) quits the application instead.
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     static_cast<WindowStateStore*>(self)->save_on_exit();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<WindowStateStore*>(self)->save_on_exit();
                   }),
                   this);
}

void WindowStateStore::save_on_exit() {
  if (saved_ || window_ == nullptr || web_view_ == nullptr) return;
  saved_ = true;
  if (auto saved = save(current()); !saved) shell::log_line("window state not saved: " + saved.error());
}

shell::WindowState WindowStateStore::current() const {
  shell::WindowState state;
  if (window_ == nullptr || web_view_ == nullptr) return state;
  // A maximised window is remembered with the size it returns to: its default size.
  state.maximized = gtk_window_is_maximized(window_);
  int width = 0;
  int height = 0;
  if (state.maximized) {
    gtk_window_get_default_size(window_, &width, &height);
  } else {
    width = gtk_widget_get_width(GTK_WIDGET(window_));
    height = gtk_widget_get_height(GTK_WIDGET(window_));
  }
  state.width = width;
  state.height = height;
  const double zoom = std::round(webkit_web_view_get_zoom_level(web_view_) * 100.0);
  state.zoom_percent = std::clamp(static_cast<int>(zoom), shell::kMinZoomPercent, shell::kMaxZoomPercent);
  return state;
}

Status<std::string> WindowStateStore::save(const shell::WindowState& state) const {
  return replace_file(folder_, path_, shell::serialize_window_state(state));
}

}  // namespace larkspire::linux_platform
