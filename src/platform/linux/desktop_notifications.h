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

#include "platform/linux/glib_ptr.h"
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

  glib::ObjectPtr<GDBusConnection> bus_;
  unsigned action_subscription_ = 0;
  unsigned closed_subscription_ = 0;
  std::vector<ActionListener> listeners_;
  std::map<std::uint32_t, nlohmann::json> extras_by_server_id_;
  std::map<std::int32_t, std::uint32_t> server_id_by_tag_id_;
};

// Emits the launcher's Update signal for the application's desktop entry.
Status<std::string> emit_launcher_badge(GDBusConnection* session_bus, std::optional<std::string> label);

}  // namespace larkspire::linux_platform
