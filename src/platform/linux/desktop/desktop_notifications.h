// Notifications through org.freedesktop.Notifications on the session bus, and
// the launcher badge through the com.canonical.Unity.LauncherEntry signal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/linux/support/glib_ptr.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {

class DesktopNotifications final : public shell::NotificationService {
 public:
  // (action, the notification's extras) for a click on a shown notification.
  using ActionListener = std::function<void(const std::string&, const std::optional<nlohmann::json>&)>;

  explicit DesktopNotifications(GDBusConnection* session_bus);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(const shell::NotificationRequest& request, Done done) override;
  void add_action_listener(ActionListener listener);

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  // Signals count only from the daemon itself: the unique name that owns
  // org.freedesktop.Notifications, followed as the owner changes.
  static void on_daemon_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_daemon_vanished(GDBusConnection*, const char* name, gpointer self);
  void subscribe_to_daemon(const char* owner);
  void unsubscribe_from_daemon();
  // Sends Notify once the daemon's body-markup capability is known.
  void send(const shell::NotificationRequest& request, bool daemon_reads_markup, Done done);

  glib::ObjectPtr<GDBusConnection> bus_;
  unsigned action_subscription_ = 0;
  unsigned closed_subscription_ = 0;
  unsigned daemon_watch_ = 0;
  std::optional<bool> daemon_reads_markup_;  // unknown until asked, again after the owner changes
  std::vector<ActionListener> listeners_;
  std::map<std::uint32_t, nlohmann::json> extras_by_server_id_;
  std::map<std::int32_t, std::uint32_t> server_id_by_tag_id_;
};


}  // namespace larkspire::linux_platform
