#include "platform/linux/desktop/desktop_notifications.h"

#include <larkspire/build_config.h>

#include "shell/desktop/notifications.h"

namespace larkspire::linux_platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A daemon that does not answer within this bound fails the request instead of hanging it.
constexpr int kCallTimeoutMs = 3000;

struct PendingShow {
  shell::NotificationService::Done done;
  nlohmann::json extras;
  std::optional<std::int32_t> tag_id;
  std::map<std::uint32_t, nlohmann::json>* extras_by_server_id;
  std::map<std::int32_t, std::uint32_t>* server_id_by_tag_id;
};

}  // namespace

DesktopNotifications::DesktopNotifications(GDBusConnection* session_bus) : bus_(glib::retain(session_bus)) {
  if (!bus_) return;
  daemon_watch_ = g_bus_watch_name_on_connection(bus_.get(), kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &on_daemon_appeared, &on_daemon_vanished, this, nullptr);
}

DesktopNotifications::~DesktopNotifications() {
  if (!bus_) return;
  g_bus_unwatch_name(daemon_watch_);
  unsubscribe_from_daemon();
}

void DesktopNotifications::subscribe_to_daemon(const char* owner) {
  unsubscribe_from_daemon();
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), owner, kService, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this,
      nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), owner, kService, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal,
      this, nullptr);
}

void DesktopNotifications::unsubscribe_from_daemon() {
  if (action_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), action_subscription_);
  if (closed_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), closed_subscription_);
  action_subscription_ = closed_subscription_ = 0;
}

void DesktopNotifications::on_daemon_appeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  self->daemon_reads_markup_.reset();
  self->subscribe_to_daemon(owner);
}

void DesktopNotifications::on_daemon_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  self->daemon_reads_markup_.reset();
  self->unsubscribe_from_daemon();
}

void DesktopNotifications::add_action_listener(ActionListener listener) { listeners_.push_back(std::move(listener)); }

void DesktopNotifications::show(const shell::NotificationRequest& request, Done done) {
  if (!bus_) {
    done(unexpected(std::string("the session bus is not available")));
    return;
  }
  if (daemon_reads_markup_) {
    send(request, *daemon_reads_markup_, std::move(done));
    return;
  }
  // Ask the daemon first; when it cannot say, the body is escaped to be safe.
  struct PendingCapabilities {
    DesktopNotifications* self;
    shell::NotificationRequest request;
    Done done;
  };
  g_dbus_connection_call(
      bus_.get(), kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingCapabilities> pending(static_cast<PendingCapabilities*>(data));
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        bool reads_markup = true;
        if (reply) {
          reads_markup = false;
          GVariantIter* capabilities = nullptr;
          const char* capability = nullptr;
          g_variant_get(reply.get(), "(as)", &capabilities);
          while (g_variant_iter_loop(capabilities, "&s", &capability)) {
            if (g_strcmp0(capability, "body-markup") == 0) reads_markup = true;
          }
          g_variant_iter_free(capabilities);
          pending->self->daemon_reads_markup_ = reads_markup;
        }
        pending->self->send(pending->request, reads_markup, std::move(pending->done));
      },
      new PendingCapabilities{this, request, std::move(done)});
}

void DesktopNotifications::send(const shell::NotificationRequest& request, bool daemon_reads_markup, Done done) {
  const std::string body = shell::notification_body_for_daemon(request.body, daemon_reads_markup);
  nlohmann::json extras = nlohmann::json::object();
  for (const auto& [key, json_text] : request.extras) extras[key] = nlohmann::json::parse(json_text, nullptr, false);

  // Equal identifiers replace one another: reuse the daemon's id for the same tag.
  std::uint32_t replaces_id = 0;
  if (request.id) {
    const auto known = server_id_by_tag_id_.find(*request.id);
    if (known != server_id_by_tag_id_.end()) replaces_id = known->second;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Открыть");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(build::kAppId).c_str()));
  const std::string app_name(build::kProductName);
  const std::string app_icon(build::kAppId);
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces_id, app_icon.c_str(),
                                       request.title.c_str(), body.c_str(), &actions, &hints, -1);

  auto* pending = new PendingShow{std::move(done), std::move(extras), request.id, &extras_by_server_id_,
                                  &server_id_by_tag_id_};
  g_dbus_connection_call(
      bus_.get(), kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
        glib::ErrorOut error;
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (!reply) {
          pending->done(unexpected(std::string(error.message())));
          return;
        }
        std::uint32_t server_id = 0;
        g_variant_get(reply.get(), "(u)", &server_id);
        (*pending->extras_by_server_id)[server_id] = std::move(pending->extras);
        if (pending->tag_id) (*pending->server_id_by_tag_id)[*pending->tag_id] = server_id;
        pending->done({});
      },
      pending);
}

void DesktopNotifications::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                     GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  std::uint32_t server_id = 0;
  if (g_strcmp0(signal, "NotificationClosed") == 0) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    self->extras_by_server_id_.erase(server_id);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &server_id, &action);
  const auto found = self->extras_by_server_id_.find(server_id);
  if (found == self->extras_by_server_id_.end()) return;  // not one of ours
  // A click on the notification itself is its "default" action: the shell's "tap".
  const std::string shell_action = g_strcmp0(action, "default") == 0 ? "tap" : action;
  const std::optional<nlohmann::json> extras = found->second;
  for (const auto& listener : self->listeners_) listener(shell_action, extras);
}

}  // namespace larkspire::linux_platform
