#include "platform/linux/desktop/launcher_badge.h"

#include "platform/linux/support/glib_ptr.h"
#include "shell/identity/app_info.h"
#include "shell/desktop/badge.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {

struct LauncherBadge::State {
  glib::ObjectPtr<GDBusConnection> bus;
  shell::BadgeOutbox outbox;
};

namespace {

Status<std::string> emit_update(GDBusConnection* bus, const std::optional<std::string>& label) {
  const std::string app_uri = "application://" + std::string(build::kAppId) + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const gint64 count = label ? g_ascii_strtoll(label->c_str(), nullptr, 10) : 0;
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(label.has_value()));
  glib::ErrorOut error;
  if (!g_dbus_connection_emit_signal(bus, nullptr, "/ru/larkspire/larkspire/portal/LauncherEntry",
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri.c_str(), &properties), error.out())) {
    return unexpected(std::string(error.message()));
  }
  return {};
}

}  // namespace

// Emits the signal and flushes it (a process that exits right after would
// otherwise lose it); the flush's end counts it as delivered.
static Status<std::string> send(const std::shared_ptr<LauncherBadge::State>& state,
                                const std::optional<std::string>& label);

static void on_flushed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<LauncherBadge::State>> state(static_cast<std::shared_ptr<LauncherBadge::State>*>(data));
  g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (auto next = (*state)->outbox.delivered()) {
    if (auto sent = send(*state, *next); !sent) shell::log_line("launcher badge not sent: " + sent.error());
  }
}

static Status<std::string> send(const std::shared_ptr<LauncherBadge::State>& state,
                                const std::optional<std::string>& label) {
  if (auto emitted = emit_update(state->bus.get(), label); !emitted) {
    state->outbox.not_sent();
    return emitted;
  }
  g_dbus_connection_flush(state->bus.get(), nullptr, on_flushed, new std::shared_ptr<LauncherBadge::State>(state));
  return {};
}

LauncherBadge::LauncherBadge(GDBusConnection* session_bus) : state_(std::make_shared<State>()) {
  if (session_bus != nullptr) state_->bus = glib::retain(session_bus);
}

Status<std::string> LauncherBadge::set(std::optional<std::string> label) {
  if (!state_->bus) return unexpected(std::string("the session bus is not available"));
  auto now = state_->outbox.offer(std::move(label));
  if (!now) return {};
  return send(state_, *now);
}

}  // namespace larkspire::linux_platform
