#include "platform/linux/page/load_failure_recovery.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/embedded_assets.h"
#include "platform/linux/page/portal_probe.h"
#include "platform/linux/support/glib_ptr.h"
#include "shell/bridge/page_commands.h"
#include "shell/identity/local_pages.h"
#include "shell/navigation/connection_failure.h"

namespace larkspire::linux_platform {
namespace {

// The failure page's own address: a shell page, never the portal's origin, so no
// page script of the portal's rights runs in it.
constexpr const char* kFailurePageUri = "larkspire://localhost/connection-failed";
constexpr std::chrono::milliseconds kProbeLimit{12000};
// Network monitors report a burst of changes when a link comes up: one attempt for them.
constexpr guint kNetworkSettleMs = 1000;

struct Recovery {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  shell::PortalProbe* probe = nullptr;
  shell::RetryDelays delays;

  std::string failed_url;  // the page to bring back
  bool showing = false;    // the failure page is what the view shows
  bool load_failed = false;
  bool probing = false;
  bool retry_due = false;  // the delay ran out while the window was hidden
  guint retry_timer = 0;
  guint settle_timer = 0;
  std::optional<shell::ConnectionFailure> shown;
  gulong network_handler = 0;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  ~Recovery() {
    *alive = false;
    if (retry_timer != 0) g_source_remove(retry_timer);
    if (settle_timer != 0) g_source_remove(settle_timer);
    if (network_handler != 0) g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler);
  }
};

void schedule_retry(Recovery& recovery);

void stop_retrying(Recovery& recovery) {
  if (recovery.retry_timer != 0) g_source_remove(recovery.retry_timer);
  recovery.retry_timer = 0;
  recovery.retry_due = false;
}

void show_failure_page(Recovery& recovery, const shell::ConnectionFailure& failure) {
  recovery.shown = failure;
  const std::string page = shell::failure_page_html(assets::failure_page_template(), failure, recovery.failed_url);
  webkit_web_view_load_alternate_html(recovery.web_view, page.c_str(), kFailurePageUri, nullptr);
}

// Asks the portal; brings the page back when it answers, else waits the next delay.
void attempt(Recovery& recovery) {
  if (recovery.probing || !recovery.showing) return;
  recovery.probing = true;
  recovery.probe->probe(recovery.failed_url, kProbeLimit,
                        [&recovery, alive = recovery.alive](const shell::PortalProbe::Outcome& outcome) {
                          if (!*alive) return;
                          recovery.probing = false;
                          if (!recovery.showing) return;
                          if (outcome.reachable) {
                            shell::log_line("the portal answers again; loading " + recovery.failed_url);
                            webkit_web_view_load_uri(recovery.web_view, recovery.failed_url.c_str());
                            return;
                          }
                          const shell::ConnectionFailure failure = shell::classify_failure(
                              outcome.cause, outcome.certificate, recovery.probe->network_available(),
                              outcome.through_proxy);
                          // Tell the user when the reason has changed (the network went, the portal came
                          // back with another certificate).
                          if (failure != recovery.shown) show_failure_page(recovery, failure);
                          schedule_retry(recovery);
                        });
}

void on_retry_time(Recovery& recovery) {
  recovery.retry_timer = 0;
  // Only while the user can see the window: a hidden window tries again once shown.
  if (!gtk_widget_get_visible(GTK_WIDGET(recovery.window))) {
    recovery.retry_due = true;
    return;
  }
  attempt(recovery);
}

void schedule_retry(Recovery& recovery) {
  stop_retrying(recovery);
  const auto delay = recovery.delays.next();
  recovery.retry_timer = g_timeout_add_seconds(
      static_cast<guint>(delay.count()),
      +[](gpointer data) -> gboolean {
        on_retry_time(*static_cast<Recovery*>(data));
        return G_SOURCE_REMOVE;
      },
      &recovery);
}

void retry_now(Recovery& recovery) {
  stop_retrying(recovery);
  recovery.delays.reset();
  attempt(recovery);
}

bool is_web_address(const char* uri) {
  return uri != nullptr && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

void on_failed_load(Recovery& recovery, const std::string& url, shell::NetworkErrorCause cause,
                    shell::CertificateFlags certificate, const std::string& detail) {
  recovery.load_failed = true;
  recovery.failed_url = url;
  stop_retrying(recovery);
  lookup_through_proxy(url, [&recovery, alive = recovery.alive, url, cause, certificate, detail](bool through_proxy) {
    if (!*alive || recovery.failed_url != url) return;
    const shell::ConnectionFailure failure =
        shell::classify_failure(cause, certificate, recovery.probe->network_available(), through_proxy);
    shell::log_line("load failed: " + url + ": " + shell::failure_log_name(failure) +
                    (detail.empty() ? "" : " (" + detail + ")"));
    show_failure_page(recovery, failure);
    schedule_retry(recovery);
  });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
  auto& recovery = *static_cast<Recovery*>(data);
  const shell::NetworkErrorCause cause = network_error_cause(error);
  if (cause == shell::NetworkErrorCause::Cancelled || !is_web_address(uri)) return FALSE;
  const std::string detail = error != nullptr ? std::string(g_quark_to_string(error->domain)) + " " +
                                                    std::to_string(error->code) + ": " + error->message
                                              : "";
  on_failed_load(recovery, uri, cause, {}, detail);
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                        GTlsCertificateFlags flags, gpointer data) {
  auto& recovery = *static_cast<Recovery*>(data);
  if (!is_web_address(uri)) return FALSE;
  log_rejected_certificate(uri, certificate, flags);
  // There is no "continue anyway": the page is never loaded with this certificate.
  on_failed_load(recovery, uri, shell::NetworkErrorCause::CertificateRejected, certificate_flags(flags), "");
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& recovery = *static_cast<Recovery*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      recovery.load_failed = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      recovery.showing = g_strcmp0(uri, kFailurePageUri) == 0;
      if (!recovery.showing) stop_retrying(recovery);
      break;
    case WEBKIT_LOAD_FINISHED:
      // A page of the web that loaded: the next failure starts with the shortest delay.
      if (!recovery.load_failed && is_web_address(uri)) recovery.delays.reset();
      break;
    default:
      break;
  }
}

void on_network_changed(GNetworkMonitor*, gboolean, gpointer data) {
  auto& recovery = *static_cast<Recovery*>(data);
  if (recovery.settle_timer != 0) return;
  recovery.settle_timer = g_timeout_add(
      kNetworkSettleMs,
      +[](gpointer settled) -> gboolean {
        auto& bound = *static_cast<Recovery*>(settled);
        bound.settle_timer = 0;
        if (bound.showing) {
          retry_now(bound);
          return G_SOURCE_REMOVE;
        }
        // The connection page in its error or offline state tries again as its button does.
        const char* uri = webkit_web_view_get_uri(bound.web_view);
        if (uri != nullptr && g_str_has_prefix(uri, std::string(shell::START_PAGE).c_str())) {
          const std::string script(shell::CONNECTION_RETRY_SCRIPT);
          webkit_web_view_evaluate_javascript(bound.web_view, script.c_str(), static_cast<gssize>(script.size()),
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      &recovery);
}

}  // namespace

void install_load_failure_recovery(GtkWindow* window, WebKitWebView* web_view, shell::PortalProbe& probe) {
  auto* recovery = new Recovery;
  recovery->window = window;
  recovery->web_view = web_view;
  recovery->probe = &probe;
  g_object_set_data_full(G_OBJECT(web_view), "larkspire-load-failure-recovery", recovery,
                         +[](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), recovery);
  g_signal_connect(web_view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), recovery);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), recovery);
  recovery->network_handler =
      g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), recovery);
  // A window shown again (from the tray) whose delay ran out meanwhile tries at once. Bound
  // to the view's life: the handler goes with the view, whichever of the two goes first.
  g_signal_connect_object(window, "notify::visible", G_CALLBACK(+[](GtkWidget* shown, GParamSpec*, gpointer view) {
                            auto* bound = static_cast<Recovery*>(
                                g_object_get_data(G_OBJECT(view), "larkspire-load-failure-recovery"));
                            if (bound != nullptr && gtk_widget_get_visible(shown) && bound->retry_due) {
                              retry_now(*bound);
                            }
                          }),
                          web_view, GConnectFlags(0));
}

}  // namespace larkspire::linux_platform
