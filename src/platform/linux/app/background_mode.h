// Staying reachable: with a tray to show its icon, closing the main window hides
// it and the shell keeps running (notifications and the badge go on); the tray
// brings the window back, shows the unread count and switches start at login.
// Without a tray, closing ends the shell as before.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/linux/desktop/tray_icon.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {

class LinuxMainWindow;

class BackgroundMode {
 public:
  BackgroundMode(GDBusConnection* bus, GtkApplication* application, LinuxMainWindow& main_window,
                 shell::NotificationService& notifications, std::string state_folder);
  ~BackgroundMode();
  BackgroundMode(const BackgroundMode&) = delete;
  BackgroundMode& operator=(const BackgroundMode&) = delete;

  // The window's close button: hides the window when a tray shows the icon
  // (true), else leaves the close to go on (false).
  bool hide_instead_of_closing();
  bool tray_shown() const { return tray_.shown(); }
  // A start with --background: the window stays hidden while a tray shows the icon.
  // At login a panel may come up well after the shell: when none has shown the icon
  // within 20 s, the window is shown, so it is never lost; a tray that comes later
  // hides it again as long as the user has not touched it.
  void start_hidden();
  void set_unread(std::uint32_t unread) { tray_.set_unread(unread); }

 private:
  void toggle_window();
  void quit();
  void show_first_time_notice();
  // The tray took the icon or lost it (the panel ended or restarts).
  void on_tray_shown_changed(bool shown);
  void show_window_for_lack_of_a_tray();

  GtkApplication* application_;
  LinuxMainWindow& main_window_;
  shell::NotificationService& notifications_;
  std::string state_folder_;
  TrayIcon tray_;
  unsigned tray_wait_source_ = 0;
  // While the window shown for lack of a tray is untouched: the presentation count then.
  std::optional<unsigned> untouched_fallback_;
  bool user_touched_window_ = false;
};

// The XDG autostart entry that starts the shell hidden with the session.
std::string autostart_entry_path();
bool autostart_enabled();
Status<std::string> set_autostart(bool enabled);

}  // namespace larkspire::linux_platform
