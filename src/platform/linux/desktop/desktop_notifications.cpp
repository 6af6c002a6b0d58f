/*
 * Shows the shell's notifications on the Linux desktop over the session bus, either as
 * GApplication notifications while some process owns org.gtk.Notifications, or by calling the
 * freedesktop daemon's Notify method directly. On the daemon path the first notification asks
 * GetCapabilities whether the body may carry markup, and later ones queue behind it until the
 * answer arrives; notifications sharing a tag identifier go one at a time, so each can replace the
 * previous one by the daemon's id. Every notification gets a click token holding its extras, and a
 * click consumes that token once before its action and extras reach every listener. This object is
 * raw user data for the bus watches, signal subscriptions and calls, so the destructor unwatches,
 * unsubscribes and cancels the capabilities call.
 */
#include "platform/linux/desktop/desktop_notifications.h"

#include <larkspire/build_config.h>

#include "platform/linux/support/private_files.h"
#include "shell/desktop/notifications.h"

namespace larkspire::linux_platform {
namespace {

// The daemon's well-known name, also used below as its interface name.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A daemon that does not answer within this bound fails the request instead of hanging it.
constexpr int kCallTimeoutMs = 3000;
// While this bus name has an owner, show() goes through the GApplication instead of the daemon.
constexpr const char* kShellNotifications = "org.gtk.Notifications";
// Kept in the state folder: restored in use_application and rewritten after each token issued or
// consumed on the application path.
constexpr const char* kClicksFileName = "notification-clicks.json";

// Heap-owned user data of one Notify call, freed by its callback; the tag identifier lets sent()
// release the next notification waiting on that tag.
struct PendingShow {
  DesktopNotifications* self;
  shell::NotificationService::Done done;
  std::string click_token;
  std::optional<std::int32_t> tag_id;
};

// Each extra is JSON text; parse with exceptions off yields a discarded value for malformed text
// instead of throwing.
nlohmann::json extras_of(const shell::NotificationRequest& request) {
  nlohmann::json extras = nlohmann::json::object();
  for (const auto& [key, json_text] : request.extras) extras[key] = nlohmann::json::parse(json_text, nullptr, false);
  return extras;
}

// Equal identifiers replace one another on the desktop: the tag's identifier names the
// notification, or else the count of notifications sent.
std::string notification_key(const shell::NotificationRequest& request, std::uint64_t& count) {
  // Example: id 7 gives "tag-7"; with no id and count 4, the count becomes 5 and the key is "n-5".
  // Each path passes its own counter.
  return request.id ? "tag-" + std::to_string(*request.id) : "n-" + std::to_string(++count);
}

}  // namespace

// Without a session bus nothing is watched, and show() fails every request.
DesktopNotifications::DesktopNotifications(GDBusConnection* session_bus) : bus_(glib::retain(session_bus)) {
  if (!bus_) return;
  // The watch's callbacks follow the daemon's owner, subscribing to its signals when it appears
  // and dropping them when it goes.
  daemon_watch_ = g_bus_watch_name_on_connection(bus_.get(), kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &on_daemon_appeared, &on_daemon_vanished, this, nullptr);
}

DesktopNotifications::~DesktopNotifications() {
  // Cancelled first, so the pending reply returns on G_IO_ERROR_CANCELLED without touching this
  // object.
  if (capabilities_call_) g_cancellable_cancel(capabilities_call_.get());  // its answer finds nobody
  if (!bus_) return;
  g_bus_unwatch_name(daemon_watch_);
  if (shell_notifications_watch_ != 0) g_bus_unwatch_name(shell_notifications_watch_);
  unsubscribe_from_daemon();
}

// Signals are matched by the owner's unique name, so senders other than the current daemon are
// ignored; unsubscribing first keeps a new owner from getting duplicate subscriptions.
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
  // Each id is reset to 0, so the vanish handler and the destructor may both call this without
  // unsubscribing twice.
  for (unsigned* subscription : {&action_subscription_, &closed_subscription_, &token_subscription_}) {
    if (*subscription != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), *subscription);
    *subscription = 0;
  }
}

void DesktopNotifications::on_daemon_appeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  // A new daemon may differ in capabilities, so the cached answer is dropped and the next show
  // asks again.
  self->daemon_reads_markup_.reset();
  self->subscribe_to_daemon(owner);
}

void DesktopNotifications::on_daemon_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  self->daemon_reads_markup_.reset();
  self->unsubscribe_from_daemon();
}

void DesktopNotifications::add_action_listener(ActionListener listener) { listeners_.push_back(std::move(listener)); }

// Only takes effect with a bus; tokens saved in the clicks file become consumable again before any
// watch starts.
void DesktopNotifications::use_application(GApplication* application, std::string state_folder) {
  if (!bus_) return;
  application_ = application;
  clicks_folder_ = std::move(state_folder);
  clicks_file_ = clicks_folder_ + G_DIR_SEPARATOR_S + kClicksFileName;
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(clicks_file_.c_str(), &contents, &length, nullptr)) {
    application_clicks_.restore(std::string_view(contents, length));
    g_free(contents);
  }
  // The flag follows the owner's presence and is read on each show().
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

void DesktopNotifications::save_application_clicks() {
  // A failed save is only logged; the notification is still sent.
  if (auto saved = replace_file(clicks_folder_, clicks_file_, application_clicks_.serialize()); !saved) {
    shell::log_line("notification clicks not saved: " + saved.error());
  }
}

void DesktopNotifications::send_through_application(const shell::NotificationRequest& request, Done done) {
  const std::string id = notification_key(request, application_notification_count_);
  // The action's target carries the click token, nothing to act on: the page and the
  // rest stay here with the token.
  auto token = application_clicks_.issue(id, extras_of(request));
  // Without a token nothing is shown and the issue error goes to the caller.
  if (!token) {
    done(unexpected(std::move(token).error()));
    return;
  }
  // Saved before sending, so the token is on disk by the time a click can name it.
  save_application_clicks();
  glib::ObjectPtr<GNotification> notification(g_notification_new(request.title.c_str()));
  g_notification_set_body(notification.get(), request.body.c_str());
  g_notification_set_default_action_and_target_value(notification.get(),
                                                     (std::string("app.") + kClickedAction).c_str(),
                                                     g_variant_new("(ss)", id.c_str(), token->c_str()));
  // Sending under an id already in use replaces that notification.
  g_application_send_notification(application_, id.c_str(), notification.get());
  done({});
}

void DesktopNotifications::on_application_notification_clicked(const std::string& id, const std::string& token) {
  // Consuming works once per token: an unknown or already used token is refused.
  const std::optional<nlohmann::json> extras = application_clicks_.consume(token);
  if (!extras) {
    shell::log_line("notification click refused: no notification of this shell has its token (" + id + ")");
    return;
  }
  save_application_clicks();
  // Application clicks carry no activation token, so listeners get an empty string.
  for (const auto& listener : listeners_) listener("tap", extras, std::string());
}

void DesktopNotifications::show(const shell::NotificationRequest& request, Done done) {
  if (!bus_) {
    done(unexpected(std::string("the session bus is not available")));
    return;
  }
  // Path order: no bus fails, the application path wins when available, else the daemon.
  if (application_ != nullptr && shell_serves_notifications_) {
    send_through_application(request, std::move(done));
    return;
  }
  // The fast path needs known capabilities and an empty queue; otherwise the request joins the
  // queue in order.
  if (daemon_reads_markup_ && waiting_for_capabilities_.empty()) {
    send(request, *daemon_reads_markup_, std::move(done));
    return;
  }
  // Behind the notifications already waiting, so that none overtakes an earlier one.
  waiting_for_capabilities_.emplace_back(request, std::move(done));
  // Only one GetCapabilities call at a time; capabilities_known clears it after draining the
  // queue.
  if (!capabilities_call_) ask_capabilities();
}

void DesktopNotifications::ask_capabilities() {
  // Ask the daemon first; when it cannot say, the body is escaped to be safe.
  capabilities_call_ = glib::adopt(g_cancellable_new());
  g_dbus_connection_call(
      bus_.get(), kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, capabilities_call_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        glib::ErrorOut error;
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // Cancellation only comes from the destructor, so self must not be touched here.
        if (!reply && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the shell is gone
        auto* self = static_cast<DesktopNotifications*>(data);
        bool reads_markup = true;
        // Only a real reply is cached; after a failed call the next queue asks again.
        if (reply) {
          reads_markup = false;
          GVariantIter* capabilities = nullptr;
          const char* capability = nullptr;
          g_variant_get(reply.get(), "(as)", &capabilities);
          while (g_variant_iter_loop(capabilities, "&s", &capability)) {
            if (g_strcmp0(capability, "body-markup") == 0) reads_markup = true;
          }
          g_variant_iter_free(capabilities);
          self->daemon_reads_markup_ = reads_markup;
        }
        self->capabilities_known(reads_markup);
      },
      this);
}

// Drains every request queued while the question was open, in arrival order, all with the same
// answer.
void DesktopNotifications::capabilities_known(bool daemon_reads_markup) {
  // One at a time from the front: a notification shown meanwhile queues behind them all.
  while (!waiting_for_capabilities_.empty()) {
    auto [request, done] = std::move(waiting_for_capabilities_.front());
    waiting_for_capabilities_.pop_front();
    send(request, daemon_reads_markup, std::move(done));
  }
  // Cleared after draining, so the next show() takes the fast path or starts a fresh question.
  capabilities_call_.reset();
}

void DesktopNotifications::send(const shell::NotificationRequest& request, bool daemon_reads_markup, Done done) {
  const std::string body = shell::notification_body_for_daemon(request.body, daemon_reads_markup);

  // Equal identifiers replace one another: reuse the daemon's id for the same tag.
  std::uint32_t replaces_id = 0;
  // Example: tag 7 sent, reply pending; a second tag-7 is parked; a third completes the second
  // with success and takes its place; when the daemon answers id 42, sent() sends the third with
  // replaces id 42.
  if (request.id) {
    const auto in_flight = in_flight_by_tag_id_.find(*request.id);
    if (in_flight != in_flight_by_tag_id_.end()) {
      // The previous one is still on its way: this one replaces it once its id is known.
      if (in_flight->second) in_flight->second->done({});  // superseded before it was shown
      in_flight->second = Waiting{request, daemon_reads_markup, std::move(done)};
      return;
    }
    // operator[] inserts an empty slot, marking a Notify call in flight for this tag with nothing
    // yet waiting.
    in_flight_by_tag_id_[*request.id];
    const auto known = server_id_by_tag_id_.find(*request.id);
    if (known != server_id_by_tag_id_.end()) {
      replaces_id = known->second;
      // Some daemons (dunst) announce the replaced one as closed: its id lives on.
      being_replaced_.insert(replaces_id);
    }
  }
  auto token = daemon_clicks_.issue(notification_key(request, daemon_notification_count_), extras_of(request));
  if (!token) {
    // Undo the replace mark and release the tag so a parked notification still goes out.
    if (replaces_id != 0) being_replaced_.erase(replaces_id);
    if (request.id) sent(*request.id, std::nullopt);
    done(unexpected(std::move(token).error()));
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are key and label pairs; "default" is the key a click on the notification body
  // reports.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Открыть");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop-entry hint names the application's desktop file by its app id.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(build::kAppId).c_str()));
  const std::string app_name(build::kProductName);
  const std::string app_icon(build::kAppId);
  // Notify's arguments: app name, id to replace (0 for a new one), icon, summary, body, actions,
  // hints, and -1 for the daemon's own expiry.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces_id, app_icon.c_str(),
                                       request.title.c_str(), body.c_str(), &actions, &hints, -1);

  // The token moves into the pending show and reaches click_token_by_server_id_ only if Notify
  // succeeds.
  auto* pending = new PendingShow{this, std::move(done), std::move(token).value(), request.id};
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
          // Clicks and closings arrive by the daemon's id, so the token is filed under it.
          pending->self->click_token_by_server_id_[*server_id] = std::move(pending->click_token);
        }
        // The tag is released before done runs, so a parked notification is sent whatever the
        // outcome.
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
  // On failure no id is recorded; a parked one still replaces the last id that succeeded, if any.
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
    // Malformed signals are dropped by type checks before reading.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    // A close reported for a replaced id is ignored once, keeping its token, since the same id now
    // shows the new notification.
    if (self->being_replaced_.erase(server_id) > 0) return;
    if (const auto closed = self->click_token_by_server_id_.find(server_id);
        closed != self->click_token_by_server_id_.end()) {
      (void)self->daemon_clicks_.consume(closed->second);  // its click can no longer come
      self->click_token_by_server_id_.erase(closed);
    }
    self->token_by_server_id_.erase(server_id);
    return;
  }
  // ActionInvoked and ActivationToken share the (us) signature and are told apart below.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  const char* text = nullptr;
  g_variant_get(parameters, "(u&s)", &server_id, &text);
  const auto found = self->click_token_by_server_id_.find(server_id);
  if (found == self->click_token_by_server_id_.end()) return;  // not one of ours
  if (g_strcmp0(signal, "ActivationToken") == 0) {
    // Kept until the action for this notification arrives, then handed to listeners with it.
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
  // Acted on once, however often the daemon repeats it.
  const std::optional<nlohmann::json> extras = self->daemon_clicks_.consume(found->second);
  self->click_token_by_server_id_.erase(found);
  // A repeated action finds its token gone and reaches no listener.
  if (!extras) return;
  for (const auto& listener : self->listeners_) listener(shell_action, extras, token);
}

}  // namespace larkspire::linux_platform
