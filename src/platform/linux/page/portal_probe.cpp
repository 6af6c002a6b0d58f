/*
 * Checks, outside the web view, whether the portal's address answers at all, and reports why when
 * it does not. SoupPortalProbe::probe builds a ProbeRun for one GET, arms a timer that cancels it
 * at the limit, and asks the default proxy resolver whether a proxy stands between. Only then does
 * it send the request on one session kept for all probes. The message's certificate signals record
 * rejections and client-certificate requests on the run. on_sent classifies the result, and finish
 * hands one Outcome to the caller's callback. Ownership of the run passes from step to step as a
 * raw pointer and ends in on_sent, except when the message cannot be built.
 */
#include "platform/linux/page/portal_probe.h"

#include <memory>

#include "shell/identity/app_info.h"

namespace larkspire::linux_platform {
namespace {

// Per-probe state. The certificate fields are filled by the message's signals during the
// handshake, before on_sent reads them.
struct ProbeRun {
  shell::PortalProbe::Done done;
  std::string url;
  glib::ObjectPtr<SoupMessage> message;
  glib::ObjectPtr<GCancellable> cancellable;
  guint timer = 0;
  // Set only by the timer, so a cancellation it caused can be reported as a timeout.
  bool timed_out = false;
  bool through_proxy = false;
  bool client_certificate_asked = false;
  GTlsCertificateFlags rejected_flags = GTlsCertificateFlags(0);
  glib::ObjectPtr<GTlsCertificate> rejected_certificate;

  // Removes a still-armed timer so it never fires on a deleted run. Copies the proxy flag and any
  // certificate rejection into the outcome, logs the rejection, then calls done.
  void finish(shell::PortalProbe::Outcome outcome) {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    outcome.through_proxy = through_proxy;
    if (rejected_flags != 0) {
      outcome.certificate = certificate_flags(rejected_flags);
      log_rejected_certificate(url, rejected_certificate.get(), rejected_flags);
    }
    done(outcome);
  }
};

// ISO 8601 text of a certificate date, or empty when there is none.
std::string utc_text(GDateTime* time) {
  if (time == nullptr) return {};
  glib::CharPtr text(g_date_time_format_iso8601(time));
  return text ? text.get() : "";
}

// The answer has come: any HTTP response counts, whatever its status and headers.
void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership released in send; the run is deleted when this returns, after finish.
  std::unique_ptr<ProbeRun> run(static_cast<ProbeRun*>(data));
  glib::ErrorOut error;
  auto stream = glib::adopt(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
  shell::PortalProbe::Outcome outcome;
  if (stream) {
    // The body is not wanted: closing drops the connection.
    g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    SoupMessage* message = run->message.get();
    const guint status = soup_message_get_status(message);
    // An https answer without the portal's certificate is the proxy's answer to the tunnel:
    // the portal was not reached (unless the proxy only asks for a password).
    const bool from_proxy_tunnel = g_str_has_prefix(run->url.c_str(), "https:") &&
                                   soup_message_get_tls_peer_certificate(message) == nullptr;
    // E.g. an https reply with status 502 and no peer certificate counts as ProxyFailed, while a
    // 407 without one still counts as reachable.
    if (from_proxy_tunnel && status != SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED) {
      outcome.cause = shell::NetworkErrorCause::ProxyFailed;
    } else {
      // Any other status, even 404 or 500, means the portal answered.
      outcome.reachable = true;
    }
  } else {
    // May be null when the send failed without setting an error; network_error_cause then gives
    // Other.
    GError* raw = *error.out();
    // A proxy asking for a password has answered: the page's own load asks the user, once.
    // So has a portal that asks for the user's certificate: the page's load offers it.
    if ((raw != nullptr && raw->domain == G_IO_ERROR &&
         (raw->code == G_IO_ERROR_PROXY_NEED_AUTH || raw->code == G_IO_ERROR_PROXY_AUTH_FAILED)) ||
        (run->client_certificate_asked && run->rejected_flags == 0 && !run->timed_out)) {
      outcome.reachable = true;
    } else {
      // Cancelled never reaches the caller: a cancellation the timer caused reads as TimedOut, and
      // any other as Other.
      outcome.cause = run->timed_out ? shell::NetworkErrorCause::TimedOut : network_error_cause(raw);
      if (outcome.cause == shell::NetworkErrorCause::Cancelled) outcome.cause = shell::NetworkErrorCause::Other;
    }
  }
  run->finish(outcome);
}

// Connects the certificate signals before sending so they see the handshake. The run's ownership
// is released to on_sent, which takes it back.
void send(SoupSession* session, std::unique_ptr<ProbeRun> run) {
  SoupMessage* message = run->message.get();
  ProbeRun* raw = run.get();
  g_signal_connect(message, "accept-certificate",
                   G_CALLBACK(+[](SoupMessage*, GTlsCertificate* certificate, GTlsCertificateFlags flags,
                                  gpointer data) -> gboolean {
                     auto* probing = static_cast<ProbeRun*>(data);
                     // Only the last rejection's flags and certificate are kept; a non-zero value
                     // makes finish report and log it.
                     probing->rejected_flags = flags;
                     probing->rejected_certificate = glib::retain(certificate);
                     return FALSE;  // never accepted: there is no "continue anyway"
                   }),
                   raw);
  g_signal_connect(message, "request-certificate",
                   G_CALLBACK(+[](SoupMessage*, GTlsClientConnection*, gpointer data) -> gboolean {
                     // Recorded so that on_sent can treat a handshake that then fails as the
                     // portal having answered.
                     static_cast<ProbeRun*>(data)->client_certificate_asked = true;
                     return FALSE;  // go on without one
                   }),
                   raw);
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, raw->cancellable.get(), on_sent, run.release());
}

}  // namespace

void SoupPortalProbe::probe(const std::string& url_text, std::chrono::milliseconds limit, Done done) {
  // Created on the first probe and reused by every later one.
  if (!session_) {
    // The default proxy resolver and TLS database: the engine's network process uses
    // the same ones. No cookies, no cache, no sign-in: a 401 or 407 is an answer.
    const std::string agent = "Larkspire/" + std::string(build::kVersion);
    session_ = glib::adopt(soup_session_new_with_options("user-agent", agent.c_str(), nullptr));
  }
  auto run = std::make_unique<ProbeRun>();
  run->done = std::move(done);
  run->url = url_text;
  run->message = glib::adopt(soup_message_new("GET", url_text.c_str()));
  // soup_message_new gives null for text it cannot parse as a URI. The caller is then answered at
  // once as not reachable with cause Other, before any timer or lookup.
  if (!run->message) {
    run->finish({false, shell::NetworkErrorCause::Other, {}, false});
    return;
  }
  // Redirects are not followed: a 3xx from the portal is already an answer.
  soup_message_add_flags(run->message.get(), SOUP_MESSAGE_NO_REDIRECT);
  // Asks any cache in between to revalidate rather than answer for the portal.
  soup_message_headers_replace(soup_message_get_request_headers(run->message.get()), "Cache-Control", "no-cache");
  run->cancellable = glib::adopt(g_cancellable_new());
  // The limit is in milliseconds: with 5000, the send is cancelled after five seconds and on_sent
  // reports TimedOut.
  run->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      +[](gpointer data) -> gboolean {
        auto* probing = static_cast<ProbeRun*>(data);
        probing->timer = 0;
        probing->timed_out = true;
        g_cancellable_cancel(probing->cancellable.get());
        return G_SOURCE_REMOVE;
      },
      run.get(), nullptr);
  // Whether a proxy stands between: its failures are worded as the proxy's.
  SoupSession* session = session_.get();  // lives as long as this probe: the shell's whole run
  // Until the resolver answers, the timer holds only a raw pointer. If it fires first, the
  // cancellable is already cancelled when send starts, so the send fails at once and reads as
  // TimedOut.
  auto* pending = run.release();
  lookup_through_proxy(url_text, [session, pending](bool through_proxy) {
    std::unique_ptr<ProbeRun> resumed(pending);
    resumed->through_proxy = through_proxy;
    send(session, std::move(resumed));
  });
}

// Asks GLib's default network monitor; no request is made.
bool SoupPortalProbe::network_available() const {
  return g_network_monitor_get_network_available(g_network_monitor_get_default());
}

// Maps GLib, resolver, TLS and WebKit errors onto the shell's causes; a null error, or any
// unlisted domain or code, gives Other.
shell::NetworkErrorCause network_error_cause(const GError* error) {
  using Cause = shell::NetworkErrorCause;
  if (error == nullptr) return Cause::Other;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED: return Cause::Cancelled;
      case G_IO_ERROR_CONNECTION_REFUSED: return Cause::ConnectionRefused;
      case G_IO_ERROR_TIMED_OUT: return Cause::TimedOut;
      case G_IO_ERROR_HOST_NOT_FOUND: return Cause::HostNotFound;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return Cause::Unreachable;
      case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE, the same value
      case G_IO_ERROR_PARTIAL_INPUT:
      case G_IO_ERROR_NOT_CONNECTED: return Cause::ConnectionReset;
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED: return Cause::ProxyFailed;
      default: return Cause::Other;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return Cause::HostNotFound;
  if (error->domain == G_TLS_ERROR) {
    // Only a bad certificate is told apart; any other TLS failure is TlsFailed.
    return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? Cause::CertificateRejected : Cause::TlsFailed;
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code == WEBKIT_NETWORK_ERROR_CANCELLED ? Cause::Cancelled : Cause::Other;
  }
  // A navigation the policy stopped, a download, a media type the view does not show:
  // no connection failed.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
      error->domain == WEBKIT_PLUGIN_ERROR) {
    return Cause::Cancelled;
  }
  return Cause::Other;
}

// Each GLib flag sets its own field, and several can be set at once: an expired certificate from
// an unknown issuer sets both expired and unknown_issuer.
shell::CertificateFlags certificate_flags(GTlsCertificateFlags flags) {
  shell::CertificateFlags out;
  out.unknown_issuer = (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) != 0;
  out.other_name = (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) != 0;
  out.not_yet_valid = (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) != 0;
  out.expired = (flags & G_TLS_CERTIFICATE_EXPIRED) != 0;
  out.revoked = (flags & G_TLS_CERTIFICATE_REVOKED) != 0;
  out.insecure = (flags & G_TLS_CERTIFICATE_INSECURE) != 0;
  out.other = (flags & G_TLS_CERTIFICATE_GENERIC_ERROR) != 0;
  return out;
}

// The callback is heap-held across the async lookup; the completion wrapper takes it back and
// deletes it after calling it.
void lookup_through_proxy(const std::string& url, std::function<void(bool)> done) {
  auto* pending = new std::function<void(bool)>(std::move(done));
  g_proxy_resolver_lookup_async(
      g_proxy_resolver_get_default(), url.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
        glib::ErrorOut error;
        gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, error.out());
        const bool through_proxy = proxies != nullptr && proxies[0] != nullptr &&
                                   g_strcmp0(proxies[0], "direct://") != 0;
        g_strfreev(proxies);
        (*callback)(through_proxy);
      },
      pending);
}

// Describes the certificate, when one was captured, by subject, issuer and validity dates, freeing
// the dates the getters return.
void log_rejected_certificate(const std::string& url, GTlsCertificate* certificate, GTlsCertificateFlags flags) {
  shell::CertificateDescription description;
  if (certificate != nullptr) {
    glib::CharPtr subject(g_tls_certificate_get_subject_name(certificate));
    glib::CharPtr issuer(g_tls_certificate_get_issuer_name(certificate));
    description.subject = subject ? subject.get() : "";
    description.issuer = issuer ? issuer.get() : "";
    GDateTime* from = g_tls_certificate_get_not_valid_before(certificate);
    GDateTime* until = g_tls_certificate_get_not_valid_after(certificate);
    description.valid_from = utc_text(from);
    description.valid_until = utc_text(until);
    if (from != nullptr) g_date_time_unref(from);
    if (until != nullptr) g_date_time_unref(until);
  }
  const std::string line =
      shell::certificate_log_line(url, shell::certificate_problem(certificate_flags(flags)), description);
  // Attempts repeat while the portal does not answer; the same line once is enough.
  static std::string last_line;
  // The static holds the last line logged by any probe, so only a line identical to the previous
  // one is dropped; a different address or problem logs again.
  if (line == last_line) return;
  last_line = line;
  shell::log_line(line);
}

}  // namespace larkspire::linux_platform
