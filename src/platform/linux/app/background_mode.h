// Staying reachable: with a tray to show its icon, closing the main window hides
// it and the shell keeps running (notifications and the badge go on); the tray
// brings the window back, shows the unread count and switches start at login.
// Without a tray, closing ends the shell as before.
#pragma once

#include <cstdint>
#include <memory>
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

  // The window's close button: hides the window when a tray shows the icon
  // (true), else leaves the close to go on (false).
  bool hide_instead_of_closing();
  bool tray_shown() const { return tray_.shown(); }
  // A start with --background: the window stays hidden once a tray shows the icon;
  // when none has within a short while, it is shown, so it is never lost.
  void start_hidden();
  void set_unread(std::uint32_t unread) { tray_.set_unread(unread); }

 private:
  void toggle_window();
  void quit();
  void show_first_time_notice();

  GtkApplication* application_;
  LinuxMainWindow& main_window_;
  shell::NotificationService& notifications_;
  std::string state_folder_;
  TrayIcon tray_;
  unsigned tray_wait_ticks_ = 0;
};

// The XDG autostart entry that starts the shell hidden with the session.
std::string autostart_entry_path();
bool autostart_enabled();
Status<std::string> set_autostart(bool enabled);

}  // namespace larkspire::linux_platform
