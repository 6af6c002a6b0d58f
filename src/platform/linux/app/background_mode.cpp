#include "platform/linux/app/background_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib/gstdio.h>

#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/window/main_window.h"
#include "platform/linux/support/private_files.h"
#include "platform/linux/window/window_closing.h"
#include "shell/desktop/notifications.h"
#include "shell/desktop/tray.h"
#include "update/install/relaunch.h"

namespace larkspire::linux_platform {
namespace {

constexpr const char* kNoticeMarker = "background-notice-shown";
// Quitting from the tray asks the page as the close button does, for this long at most.
constexpr unsigned kQuitBoundSeconds = 20;
// How long a start with --background waits for a tray before it shows the window.
constexpr unsigned kTrayWaitSeconds = 20;

// The program the autostart entry starts: the installed AppDir's AppRun, else this executable.
std::string autostart_program() {
  const auto& executable = update::startup_executable_path();
  const std::string path = executable ? executable->string() : std::string();
  if (const auto bundle = update::resolve_bundle_path(path)) return *bundle + "/AppRun";
  return path;
}

}  // namespace

std::string autostart_entry_path() {
  glib::CharPtr path(g_build_filename(g_get_user_config_dir(), "autostart",
                                      std::string(shell::AUTOSTART_FILE_NAME).c_str(), nullptr));
  return path.get();
}

bool autostart_enabled() {
  GStatBuf info;
  return g_lstat(autostart_entry_path().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Status<std::string> set_autostart(bool enabled) {
  const std::string path = autostart_entry_path();
  if (!enabled) {
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT) return unexpected(std::string(g_strerror(errno)));
    return {};
  }
  const std::string program = autostart_program();
  if (program.empty() || program.front() != '/') return unexpected(std::string("the shell's own path is unknown"));
  glib::CharPtr folder(g_path_get_dirname(path.c_str()));
  return replace_file(folder.get(), path, shell::autostart_entry(program), 0644);
}

BackgroundMode::BackgroundMode(GDBusConnection* bus, GtkApplication* application, LinuxMainWindow& main_window,
                               shell::NotificationService& notifications, std::string state_folder)
    : application_(application),
      main_window_(main_window),
      notifications_(notifications),
      state_folder_(std::move(state_folder)),
      tray_(bus, TrayIcon::Actions{
                     [this](const std::string& token) {
                       main_window_.set_activation_token(token);
                       toggle_window();
                     },
                     [this](const std::string& token) {
                       main_window_.set_activation_token(token);
                       main_window_.bring_forward();
                     },
                     [this](bool enabled) {
                       if (auto changed = set_autostart(enabled); !changed) {
                         shell::log_line("start at login not changed: " + changed.error());
                       }
                     },
                     [] { return autostart_enabled(); },
                     [this] { quit(); },
                     [this](bool shown) { on_tray_shown_changed(shown); },
                 }) {}

BackgroundMode::~BackgroundMode() {
  if (tray_wait_source_ != 0) g_source_remove(tray_wait_source_);
}

bool BackgroundMode::hide_instead_of_closing() {
  GtkWindow* window = main_window_.window();
  if (window == nullptr || !tray_.shown()) return false;
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  show_first_time_notice();
  return true;
}

void BackgroundMode::start_hidden() {
  GtkWindow* window = main_window_.window();
  if (window != nullptr) {
    // Any key, click or scroll in the window is the user's: from then on it stays. Keys reach
    // the window first; clicks, wheels and touches the web view under them.
    const auto touched = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
      static_cast<BackgroundMode*>(data)->user_touched_window_ = true;
      return FALSE;
    };
    g_signal_connect(window, "key-press-event", G_CALLBACK(touched), this);
    if (GtkWidget* view = GTK_WIDGET(main_window_.web_view()); view != nullptr) {
      for (const char* signal : {"button-press-event", "scroll-event", "touch-event"}) {
        g_signal_connect(view, signal, G_CALLBACK(touched), this);
      }
    }
  }
  if (tray_.shown()) return;
  // The icon's registration is asynchronous, and at login the panel may start after the shell.
  tray_wait_source_ = g_timeout_add_seconds(kTrayWaitSeconds, +[](gpointer data) -> gboolean {
    auto* mode = static_cast<BackgroundMode*>(data);
    mode->tray_wait_source_ = 0;
    if (!mode->tray_.shown()) mode->show_window_for_lack_of_a_tray();
    return G_SOURCE_REMOVE;
  }, this);
}

void BackgroundMode::show_window_for_lack_of_a_tray() {
  shell::log_line("started in the background without a tray: showing the window");
  main_window_.bring_forward();
  untouched_fallback_ = main_window_.presentations();
}

void BackgroundMode::on_tray_shown_changed(bool shown) {
  GtkWindow* window = main_window_.window();
  if (window == nullptr) return;
  if (!shown) {
    // No icon and no window would leave the shell running where nobody can reach it.
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
      shell::log_line("the tray went away while the window was hidden: showing the window");
      main_window_.bring_forward();
    }
    return;
  }
  if (tray_wait_source_ != 0) {
    g_source_remove(tray_wait_source_);
    tray_wait_source_ = 0;
    shell::log_line("started in the background: the window stays hidden until the tray icon is used");
    return;
  }
  // The window was shown only because no tray had come: hide it again, unless the user has
  // used it since or asked for it (a second launch, a notification's click).
  if (untouched_fallback_ && *untouched_fallback_ == main_window_.presentations() && !user_touched_window_) {
    shell::log_line("a tray came after the background start: hiding the window");
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  }
  untouched_fallback_.reset();
}

void BackgroundMode::toggle_window() {
  GtkWindow* window = main_window_.window();
  if (window == nullptr) return;
  if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window)) {
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  } else {
    main_window_.bring_forward();
  }
}

void BackgroundMode::quit() { quit_through_window(application_, main_window_.window(), kQuitBoundSeconds); }

// Once per user: the marker file says the notice was shown.
void BackgroundMode::show_first_time_notice() {
  if (g_mkdir_with_parents(state_folder_.c_str(), 0700) != 0) return;
  glib::CharPtr marker(g_build_filename(state_folder_.c_str(), kNoticeMarker, nullptr));
  const int fd = open(marker.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // shown before (or the folder is not writable: no notice rather than one each time)
  close(fd);
  shell::NotificationRequest notice;
  notice.title = std::string(shell::BACKGROUND_NOTICE_TITLE);
  notice.body = std::string(shell::BACKGROUND_NOTICE_BODY);
  // It names no page: its click ("Открыть") shows the window as it is.
  notice.extras.emplace_back(std::string(shell::SHOW_WINDOW_EXTRA), "true");
  notifications_.show(notice, [](Status<std::string> shown) {
    if (!shown) shell::log_line("background notice not shown: " + shown.error());
  });
}

}  // namespace larkspire::linux_platform
