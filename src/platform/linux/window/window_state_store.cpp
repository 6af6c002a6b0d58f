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
#include "shell/page/window_fit.h"

namespace larkspire::linux_platform {
namespace {

// A state file is a few lines; anything much larger is not ours.
constexpr goffset kMaxStateFileBytes = 64 * 1024;

// The largest monitor's usable area: the window may be placed on any of them.
std::optional<shell::ScreenArea> largest_screen() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  std::optional<shell::ScreenArea> largest;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    const GdkRectangle geometry = usable_monitor_area(monitor);
    if (!largest || geometry.width * geometry.height > largest->width * largest->height) {
      largest = shell::ScreenArea{geometry.width, geometry.height};
    }
  }
  return largest;
}

// Before the window is shown its frame is not known: room for a title bar (GTK's own,
// or the window manager's) is kept.
constexpr shell::FrameExtents kFrameEstimate{0, 0, 40, 0};

void apply_fit(const shell::WindowFit& fit, GtkWindow* window, WebKitWebView* web_view) {
  gtk_window_set_default_size(window, fit.width, fit.height);
  gtk_widget_set_size_request(GTK_WIDGET(web_view), fit.min_width, fit.min_height);
}

void apply(const shell::WindowState& state, GtkWindow* window, WebKitWebView* web_view) {
  apply_fit(shell::fit_window_to_area(state.width, state.height, largest_screen().value_or(shell::ScreenArea{}),
                                      kFrameEstimate),
            window, web_view);
  if (state.maximized) gtk_window_maximize(window);
  webkit_web_view_set_zoom_level(web_view, state.zoom_percent / 100.0);
}

// Once shown, the real frame is known: the window manager's (X11) plus what GTK adds to
// the size it was given (its own title bar). When the whole does not fit the monitor's
// usable area, the size and the minimum are made smaller.
void refit_when_shown(GtkWindow* window, WebKitWebView* web_view) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return;
  if (gtk_window_is_maximized(window) || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
  if (monitor == nullptr) return;
  const GdkRectangle area = usable_monitor_area(monitor);
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  if (width <= 0 || height <= 0) return;
  shell::FrameExtents frame = window_manager_frame(window).value_or(shell::FrameExtents{});
  int shown_width = 0;
  int shown_height = 0;
  gtk_window_get_size(window, &shown_width, &shown_height);
  if (shown_width + frame.left + frame.right <= area.width && shown_height + frame.top + frame.bottom <= area.height) {
    place_frame_inside(window, area);  // it fits: where the window manager put it too
    return;
  }
  frame.top += std::max(0, shown_height - height);
  frame.right += std::max(0, shown_width - width);
  auto fit = shell::fit_window_to_area(width, height, shell::ScreenArea{area.width, area.height}, frame);
  // Only ever smaller than the window is.
  fit.width = std::min(fit.width, width);
  fit.height = std::min(fit.height, height);
  fit.min_width = std::min(fit.min_width, fit.width);
  fit.min_height = std::min(fit.min_height, fit.height);
  if (fit.width == width && fit.height == height) return;
  shell::log_line("window: made " + std::to_string(width) + "x" + std::to_string(height) + " smaller to " +
                  std::to_string(fit.width) + "x" + std::to_string(fit.height) + " so that its frame fits the screen");
  apply_fit(fit, window, web_view);
  // Once GTK has told the window manager the lower minimum, the window itself is made smaller.
  struct Placing {
    glib::ObjectPtr<GtkWindow> window;
    GdkRectangle area;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, 200, +[](gpointer data) -> gboolean {
    const auto* placing = static_cast<Placing*>(data);
    if (gtk_widget_get_mapped(GTK_WIDGET(placing->window.get()))) place_frame_inside(placing->window.get(), placing->area);
    return G_SOURCE_REMOVE;
  }, new Placing{glib::retain(window), area}, +[](gpointer data) { delete static_cast<Placing*>(data); });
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
  // The window manager sets the frame while it takes the window on: look a moment after.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     g_timeout_add(300, +[](gpointer data) -> gboolean {
                       auto* store = static_cast<WindowStateStore*>(data);
                       if (store->window_ != nullptr && store->web_view_ != nullptr) {
                         refit_when_shown(store->window_, store->web_view_);
                       }
                       return G_SOURCE_REMOVE;
                     }, self);
                   }),
                   this);

  // Closing the window ends the shell; a session that ends (SIGTERM) quits the application instead.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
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
    gtk_window_get_size(window_, &width, &height);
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
