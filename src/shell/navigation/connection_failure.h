// Why the portal could not be reached, in words a user understands: the kinds of
// failure, their Russian texts for the connection page and the failure page, the
// certificate's problem and its log line, and the growing delay between attempts.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace larkspire::shell {

// What the network layer reported, before any wording. The platform maps its
// own errors onto these one to one.
enum class NetworkErrorCause {
  ConnectionRefused,
  ConnectionReset,     // the connection broke off before an answer
  HostNotFound,        // name resolution failed
  TimedOut,
  Unreachable,         // no route to the network or the host
  ProxyFailed,         // the proxy refused to connect on, or answered the tunnel with an error
  CertificateRejected,
  TlsFailed,           // the handshake failed for another reason
  Cancelled,           // the load was stopped or replaced: nothing to show
  Other,
};

// A certificate's problems as the TLS layer flags them; several may hold at once.
struct CertificateFlags {
  bool unknown_issuer = false;
  bool other_name = false;
  bool not_yet_valid = false;
  bool expired = false;
  bool revoked = false;
  bool insecure = false;
  bool other = false;

  bool any() const { return unknown_issuer || other_name || not_yet_valid || expired || revoked || insecure || other; }
};

enum class CertificateProblem { NotTrusted, Expired, NotYetValid, OtherName, Revoked, Other };

// The one problem the user is told about when several hold: the one that a
// trusted issuer would not fix comes first (revoked, then dates, then the name).
CertificateProblem certificate_problem(const CertificateFlags& flags);

enum class FailureKind {
  Offline,          // the computer has no network, and the failure is what that gives
  Refused,
  Unreachable,
  Reset,
  NameNotResolved,
  TimedOut,
  Certificate,
  Tls,
  Proxy,
  Other,
};

struct ConnectionFailure {
  FailureKind kind = FailureKind::Other;
  std::optional<CertificateProblem> certificate{};  // with FailureKind::Certificate

  bool operator==(const ConnectionFailure&) const = default;
};

// What the user is told. `network_available` is what the system's network monitor
// says; `through_proxy` whether the request went through a proxy (a proxy that does
// not answer is the proxy's fault, not the portal's).
ConnectionFailure classify_failure(NetworkErrorCause cause, const CertificateFlags& certificate,
                                   bool network_available, bool through_proxy);

// A failure that the connection page may word as "no internet" when the page
// itself believes it is offline (a certificate or proxy failure never is).
bool may_be_offline(FailureKind kind);

struct FailureWording {
  std::string_view title;        // "Нет связи с порталом"
  std::string_view explanation;  // one or two sentences
};
FailureWording failure_wording(const ConnectionFailure& failure);

// English, for log lines: "connection refused", "certificate expired".
std::string failure_log_name(const ConnectionFailure& failure);

// --- The connection page's error state ---------------------------------------

struct ConnectionPageTexts {
  std::string status;
  std::string detail;
};
// A network failure keeps the page's own status line ("Не удалось подключиться к
// порталу") and its hint with the address, after the reason; a certificate or a
// proxy failure says so in the status line.
ConnectionPageTexts connection_page_error_texts(const ConnectionFailure& failure, std::string_view address);

// The answer of the portal probe to the connection page:
// {"reachable": true} or {"reachable": false, "kind", "certificate"?, "status", "detail", "mayBeOffline"}.
nlohmann::json probe_answer(const std::optional<ConnectionFailure>& failure, std::string_view address);

// --- The failure page -------------------------------------------------------

// The shell's page for a failed load, from its template: "{{TITLE}}", "{{EXPLANATION}}",
// "{{ADDRESS}}" and "{{RETRY_URL}}" filled in, escaped for HTML.
std::string failure_page_html(std::string_view page_template, const ConnectionFailure& failure,
                              std::string_view address);

// --- The certificate's log line ----------------------------------------------

struct CertificateDescription {
  std::string subject;      // "CN=portal.example.ru,O=..."
  std::string issuer;
  std::string valid_from;   // ISO 8601, UTC
  std::string valid_until;
};
// "tls: certificate of https://host/ rejected (expired): subject CN=…; issuer CN=…; valid 2024-… to 2025-…"
std::string certificate_log_line(std::string_view address, CertificateProblem problem,
                                 const CertificateDescription& certificate);

// --- Retrying -----------------------------------------------------------------

// The delays between attempts while the portal does not answer: 2, 4, 8 … up to 60 s.
class RetryDelays {
 public:
  static constexpr std::chrono::seconds kFirst{2};
  static constexpr std::chrono::seconds kLongest{60};

  std::chrono::seconds next();
  void reset() { attempts_ = 0; }

 private:
  std::size_t attempts_ = 0;
};

}  // namespace larkspire::shell
