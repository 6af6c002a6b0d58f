// Notifications through org.freedesktop.Notifications on the session bus, and
// the launcher badge through the com.canonical.Unity.LauncherEntry signal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/linux/support/glib_ptr.h"
#include "shell/desktop/notification_clicks.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {

class DesktopNotifications final : public shell::NotificationService {
 public:
  // (action, the notification's extras, the desktop's activation token or "") for a click
  // on a shown notification.
  using ActionListener =
      std::function<void(const std::string&, const std::optional<nlohmann::json>&, const std::string&)>;

  explicit DesktopNotifications(GDBusConnection* session_bus);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(const shell::NotificationRequest& request, Done done) override;
  void add_action_listener(ActionListener listener);

  // Where the desktop serves org.gtk.Notifications (GNOME Shell), notifications go
  // through the application (g_application_send_notification): their click comes back
  // as the action "app.notification-clicked" (id, click token) with the desktop's
  // activation token, which GTK hands to the window, and can start the shell after it
  // has quit. The click tokens are kept in `state_folder` for that.
  void use_application(GApplication* application, std::string state_folder);
  static constexpr const char* kClickedAction = "notification-clicked";
  // The action's call, from anyone on the session bus: acted on only with the token of
  // one of the shell's notifications (of this run or an earlier one), once.
  void on_application_notification_clicked(const std::string& id, const std::string& token);

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  // Signals count only from the daemon itself: the unique name that owns
  // org.freedesktop.Notifications, followed as the owner changes.
  static void on_daemon_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_daemon_vanished(GDBusConnection*, const char* name, gpointer self);
  void subscribe_to_daemon(const char* owner);
  void unsubscribe_from_daemon();
  // Sends Notify once the daemon's body-markup capability is known. A request whose
  // identifier is still on its way to the daemon waits for that answer, so that it
  // replaces the bubble instead of adding one.
  void send(const shell::NotificationRequest& request, bool daemon_reads_markup, Done done);
  void sent(std::int32_t id, std::optional<std::uint32_t> server_id);
  void send_through_application(const shell::NotificationRequest& request, Done done);
  // One GetCapabilities call at a time; the notifications that wait for its answer then
  // go out in the order the page sent them.
  void ask_capabilities();
  void capabilities_known(bool daemon_reads_markup);

  struct Waiting {
    shell::NotificationRequest request;
    bool daemon_reads_markup = false;
    Done done;
  };

  glib::ObjectPtr<GDBusConnection> bus_;
  unsigned action_subscription_ = 0;
  unsigned closed_subscription_ = 0;
  unsigned token_subscription_ = 0;
  unsigned daemon_watch_ = 0;
  std::optional<bool> daemon_reads_markup_;  // unknown until asked, again after the owner changes
  glib::ObjectPtr<GCancellable> capabilities_call_;  // the GetCapabilities call on its way, if any
  std::deque<std::pair<shell::NotificationRequest, Done>> waiting_for_capabilities_;  // in the page's order
  std::vector<ActionListener> listeners_;
  // The click token of each notification the daemon shows for us, by the daemon's id.
  std::map<std::uint32_t, std::string> click_token_by_server_id_;
  shell::NotificationClicks daemon_clicks_;
  std::uint64_t daemon_notification_count_ = 0;
  std::map<std::int32_t, std::uint32_t> server_id_by_tag_id_;
  std::map<std::uint32_t, std::string> token_by_server_id_;
  std::set<std::uint32_t> being_replaced_;  // ids sent again with replaces_id  // ActivationToken, just before ActionInvoked
  std::map<std::int32_t, std::optional<Waiting>> in_flight_by_tag_id_;  // with the latest request waiting

  GApplication* application_ = nullptr;
  unsigned shell_notifications_watch_ = 0;
  bool shell_serves_notifications_ = false;  // org.gtk.Notifications has an owner
  std::uint64_t application_notification_count_ = 0;
  // The clicks of the notifications sent through the application, kept in a file.
  shell::NotificationClicks application_clicks_;
  std::string clicks_folder_;
  std::string clicks_file_;
  void save_application_clicks();
};


}  // namespace larkspire::linux_platform
