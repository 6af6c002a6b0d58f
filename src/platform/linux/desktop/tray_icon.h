// The tray icon: a StatusNotifierItem on the session bus (registered with the
// org.kde.StatusNotifierWatcher), its menu through com.canonical.dbusmenu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "platform/linux/support/glib_ptr.h"

namespace larkspire::linux_platform {

class TrayIcon {
 public:
  struct Actions {
    // The activation token the host gave before the click ("" when none).
    std::function<void(const std::string&)> activate;  // left click: show and raise, or hide the active window
    std::function<void(const std::string&)> open;      // "Открыть Ларкспайр"
    std::function<void(bool)> set_autostart;  // the check item, with its new state
    std::function<bool()> autostart_enabled;
    std::function<void()> quit;              // "Выйти"
    std::function<void(bool)> shown_changed;  // a tray took the icon (true) or went away (false)
  };

  TrayIcon(GDBusConnection* bus, Actions actions);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether a tray shows the icon now: a watcher with a registered host took it.
  bool shown() const { return registered_ && host_registered_; }
  void set_unread(std::uint32_t unread);
  // The check item's state changed from outside the menu.
  void autostart_changed();

 private:
  static void on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  void register_with_watcher();
  void read_host_registered();
  void set_tray_state(bool registered, bool host_registered);
  std::string take_activation_token();
  GVariant* menu_layout() const;
  GVariant* menu_item_properties(int id) const;
  void emit_item_signal(const char* name, GVariant* parameters);
  void run_menu_item(int id);

  glib::ObjectPtr<GDBusConnection> bus_;
  Actions actions_;
  std::string bus_name_;
  unsigned owner_id_ = 0;
  unsigned item_registration_ = 0;
  unsigned menu_registration_ = 0;
  unsigned watcher_watch_ = 0;
  unsigned host_subscription_ = 0;
  std::uint32_t unread_ = 0;
  std::uint32_t menu_revision_ = 1;
  bool registered_ = false;
  bool host_registered_ = false;
  std::string activation_token_;
  unsigned registration_attempts_ = 0;
  unsigned retry_source_ = 0;  // from ProvideXdgActivationToken, for the next activation
};

}  // namespace larkspire::linux_platform
