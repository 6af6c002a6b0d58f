#include "platform/linux/desktop/desktop_notifications.h"

#include <larkspire/build_config.h>

#include "shell/desktop/notifications.h"

namespace larkspire::linux_platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A daemon that does not answer within this bound fails the request instead of hanging it.
constexpr int kCallTimeoutMs = 3000;
constexpr const char* kShellNotifications = "org.gtk.Notifications";
// How many clicks on the application's notifications find their full extras.
constexpr std::size_t kKeptApplicationNotifications = 200;

struct PendingShow {
  DesktopNotifications* self;
  shell::NotificationService::Done done;
  nlohmann::json extras;
  std::optional<std::int32_t> tag_id;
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
  if (shell_notifications_watch_ != 0) g_bus_unwatch_name(shell_notifications_watch_);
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
  // Daemons of notifications 1.2 send a token for the window's activation before the action.
  token_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), owner, kService, "ActivationToken", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this,
      nullptr);
}

void DesktopNotifications::unsubscribe_from_daemon() {
  for (unsigned* subscription : {&action_subscription_, &closed_subscription_, &token_subscription_}) {
    if (*subscription != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), *subscription);
    *subscription = 0;
  }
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

void DesktopNotifications::use_application(GApplication* application) {
  if (!bus_) return;
  application_ = application;
  shell_notifications_watch_ = g_bus_watch_name_on_connection(
      bus_.get(), kShellNotifications, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<DesktopNotifications*>(self)->shell_serves_notifications_ = true;
      },
      +[](GDBusConnection*, const char*, gpointer self) {
        static_cast<DesktopNotifications*>(self)->shell_serves_notifications_ = false;
      },
      this, nullptr);
}

void DesktopNotifications::send_through_application(const shell::NotificationRequest& request, Done done) {
  nlohmann::json extras = nlohmann::json::object();
  for (const auto& [key, json_text] : request.extras) extras[key] = nlohmann::json::parse(json_text, nullptr, false);
  // Equal identifiers replace one another: the tag's identifier names the notification.
  const std::string id = request.id ? "tag-" + std::to_string(*request.id)
                                    : "n-" + std::to_string(++application_notification_count_);
  const auto href = extras.find("href");
  const std::string page = href != extras.end() && href->is_string() ? href->get<std::string>() : std::string();
  glib::ObjectPtr<GNotification> notification(g_notification_new(request.title.c_str()));
  g_notification_set_body(notification.get(), request.body.c_str());
  g_notification_set_default_action_and_target_value(
      notification.get(), (std::string("app.") + kClickedAction).c_str(), g_variant_new("(ss)", id.c_str(), page.c_str()));
  g_application_send_notification(application_, id.c_str(), notification.get());
  std::erase_if(application_extras_, [&](const auto& kept) { return kept.first == id; });
  application_extras_.emplace_back(id, std::move(extras));
  if (application_extras_.size() > kKeptApplicationNotifications) application_extras_.pop_front();
  done({});
}

void DesktopNotifications::on_application_notification_clicked(const std::string& id, const std::string& href) {
  std::optional<nlohmann::json> extras;
  for (const auto& [kept_id, kept_extras] : application_extras_) {
    if (kept_id == id) extras = kept_extras;
  }
  // After a restart only the page is known: anyone on the bus can ask for a portal page,
  // as a second launch can; nothing else of an unknown notification is acted on.
  if (!extras && !href.empty()) extras = nlohmann::json{{"href", href}};
  if (!extras) return;
  for (const auto& listener : listeners_) listener("tap", extras, std::string());
}

void DesktopNotifications::show(const shell::NotificationRequest& request, Done done) {
  if (!bus_) {
    done(unexpected(std::string("the session bus is not available")));
    return;
  }
  if (application_ != nullptr && shell_serves_notifications_) {
    send_through_application(request, std::move(done));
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
    const auto in_flight = in_flight_by_tag_id_.find(*request.id);
    if (in_flight != in_flight_by_tag_id_.end()) {
      // The previous one is still on its way: this one replaces it once its id is known.
      if (in_flight->second) in_flight->second->done({});  // superseded before it was shown
      in_flight->second = Waiting{request, daemon_reads_markup, std::move(done)};
      return;
    }
    in_flight_by_tag_id_[*request.id];
    const auto known = server_id_by_tag_id_.find(*request.id);
    if (known != server_id_by_tag_id_.end()) {
      replaces_id = known->second;
      // Some daemons (dunst) announce the replaced one as closed: its id lives on.
      being_replaced_.insert(replaces_id);
    }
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

  auto* pending = new PendingShow{this, std::move(done), std::move(extras), request.id};
  g_dbus_connection_call(
      bus_.get(), kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
        glib::ErrorOut error;
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        std::optional<std::uint32_t> server_id;
        if (reply) {
          server_id.emplace();
          g_variant_get(reply.get(), "(u)", &*server_id);
          pending->self->extras_by_server_id_[*server_id] = std::move(pending->extras);
        }
        if (pending->tag_id) pending->self->sent(*pending->tag_id, server_id);
        if (!reply) {
          pending->done(unexpected(std::string(error.message())));
        } else {
          pending->done({});
        }
      },
      pending);
}

void DesktopNotifications::sent(std::int32_t id, std::optional<std::uint32_t> server_id) {
  if (server_id) server_id_by_tag_id_[id] = *server_id;
  const auto in_flight = in_flight_by_tag_id_.find(id);
  if (in_flight == in_flight_by_tag_id_.end()) return;
  std::optional<Waiting> waiting = std::move(in_flight->second);
  in_flight_by_tag_id_.erase(in_flight);
  if (waiting) send(waiting->request, waiting->daemon_reads_markup, std::move(waiting->done));
}

void DesktopNotifications::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                     GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  std::uint32_t server_id = 0;
  if (g_strcmp0(signal, "NotificationClosed") == 0) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    if (self->being_replaced_.erase(server_id) > 0) return;
    self->extras_by_server_id_.erase(server_id);
    self->token_by_server_id_.erase(server_id);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  const char* text = nullptr;
  g_variant_get(parameters, "(u&s)", &server_id, &text);
  const auto found = self->extras_by_server_id_.find(server_id);
  if (found == self->extras_by_server_id_.end()) return;  // not one of ours
  if (g_strcmp0(signal, "ActivationToken") == 0) {
    self->token_by_server_id_[server_id] = text;
    return;
  }
  std::string token;
  if (const auto given = self->token_by_server_id_.find(server_id); given != self->token_by_server_id_.end()) {
    token = std::move(given->second);
    self->token_by_server_id_.erase(given);
  }
  // A click on the notification itself is its "default" action: the shell's "tap".
  const std::string shell_action = g_strcmp0(text, "default") == 0 ? "tap" : text;
  const std::optional<nlohmann::json> extras = found->second;
  for (const auto& listener : self->listeners_) listener(shell_action, extras, token);
}

}  // namespace larkspire::linux_platform
