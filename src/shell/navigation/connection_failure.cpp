/*
 * Turns a network error into a failure kind, and each kind into Russian texts for the connection
 * page and the failure page plus an English name for logs. classify_failure picks the kind from
 * the cause, the certificate flags, network availability and proxy use. failure_wording,
 * connection_page_error_texts, probe_answer and failure_page_html all read kKindTexts and
 * kCertificateTexts through lookups that fall back to each table's last row. A certificate failure
 * carries one CertificateProblem chosen from the TLS flags by priority. RetryDelays counts
 * attempts and doubles the wait with each, up to a cap.
 */
#include "shell/navigation/connection_failure.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "common/unicode_text.h"

namespace larkspire::shell {
namespace {

constexpr std::string_view kCertificateTitle = "Сертификат портала недействителен";
constexpr std::string_view kProxyTitle = "Ошибка прокси-сервера";
// The connection page's own texts for a portal that does not answer.
constexpr std::string_view kConnectionPageStatus = "Не удалось подключиться к порталу";
// Followed directly by the address, hence the trailing space.
constexpr std::string_view kConnectionPageHint = "Проверьте, что сервер доступен: ";

// One row per failure kind: the user-facing title and explanation, and the English name for log
// lines.
struct KindText {
  FailureKind kind;
  std::string_view title;
  std::string_view explanation;
  std::string_view log_name;
};

// The Other row must stay last: kind_text falls back to the final row for a kind that has no
// entry.
constexpr KindText kKindTexts[] = {
    {FailureKind::Offline, "Нет соединения с интернетом",
     "Компьютер не подключён к сети. Портал откроется сам, когда связь появится.", "no network"},
    {FailureKind::Refused, "Нет связи с порталом",
     "Сервер портала не принимает соединения: возможно, он перезапускается или остановлен.", "connection refused"},
    {FailureKind::Unreachable, "Нет связи с порталом", "Сервер портала недоступен из этой сети.", "host unreachable"},
    {FailureKind::Reset, "Нет связи с порталом", "Соединение с сервером портала прервалось.", "connection reset"},
    {FailureKind::NameNotResolved, "Адрес портала не найден",
     "Не удалось найти сервер портала по имени. Проверьте подключение к сети.", "name not resolved"},
    {FailureKind::TimedOut, "Портал не отвечает", "Сервер портала не ответил вовремя.", "timed out"},
    {FailureKind::Certificate, kCertificateTitle, "Сертификат не прошёл проверку.", "certificate rejected"},
    {FailureKind::Tls, "Не удалось установить защищённое соединение",
     "Приложению и серверу портала не удалось договориться о защищённом соединении.", "TLS handshake failed"},
    {FailureKind::Proxy, kProxyTitle,
     "Прокси-сервер не смог соединиться с порталом. Проверьте настройки прокси или обратитесь к администратору.",
     "proxy error"},
    {FailureKind::Other, "Не удалось подключиться к порталу", "Проверьте подключение к сети.", "load failed"},
};

struct CertificateText {
  CertificateProblem problem;
  std::string_view explanation;
  std::string_view log_name;
};

// The Other row must stay last, since certificate_text falls back to the final row for a problem
// that has no entry.
constexpr CertificateText kCertificateTexts[] = {
    {CertificateProblem::NotTrusted,
     "Сертификат выдан неизвестным удостоверяющим центром, поэтому соединению нельзя доверять.", "not trusted"},
    {CertificateProblem::Expired, "Срок действия сертификата истёк.", "expired"},
    {CertificateProblem::NotYetValid,
     "Срок действия сертификата ещё не начался. Проверьте дату и время на компьютере.", "not yet valid"},
    {CertificateProblem::OtherName, "Сертификат выдан для другого адреса.", "issued for another name"},
    {CertificateProblem::Revoked, "Сертификат отозван удостоверяющим центром.", "revoked"},
    {CertificateProblem::Other, "Сертификат не прошёл проверку.", "not valid"},
};

const KindText& kind_text(FailureKind kind) {
  const auto found = std::find_if(std::begin(kKindTexts), std::end(kKindTexts),
                                  [kind](const KindText& entry) { return entry.kind == kind; });
  return found != std::end(kKindTexts) ? *found : kKindTexts[std::size(kKindTexts) - 1];
}

const CertificateText& certificate_text(CertificateProblem problem) {
  const auto found = std::find_if(std::begin(kCertificateTexts), std::end(kCertificateTexts),
                                  [problem](const CertificateText& entry) { return entry.problem == problem; });
  return found != std::end(kCertificateTexts) ? *found : kCertificateTexts[std::size(kCertificateTexts) - 1];
}

// Short identifiers for the probe answer's "kind" field; Other and any value outside the enum fall
// through to "other".
std::string_view kind_identifier(FailureKind kind) {
  switch (kind) {
    case FailureKind::Offline: return "offline";
    case FailureKind::Refused: return "refused";
    case FailureKind::Unreachable: return "unreachable";
    case FailureKind::Reset: return "reset";
    case FailureKind::NameNotResolved: return "dns";
    case FailureKind::TimedOut: return "timeout";
    case FailureKind::Certificate: return "certificate";
    case FailureKind::Tls: return "tls";
    case FailureKind::Proxy: return "proxy";
    case FailureKind::Other: break;
  }
  return "other";
}

// Identifiers for the probe answer's "certificate" field, with the same fall-through to "other".
std::string_view certificate_identifier(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::NotTrusted: return "not-trusted";
    case CertificateProblem::Expired: return "expired";
    case CertificateProblem::NotYetValid: return "not-yet-valid";
    case CertificateProblem::OtherName: return "other-name";
    case CertificateProblem::Revoked: return "revoked";
    case CertificateProblem::Other: break;
  }
  return "other";
}

// One pass, so that a mark inside a filled-in value is never replaced again.
std::string fill_marks(std::string_view page_template,
                       std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string page;
  // 256 bytes is only headroom for the filled-in values; longer values still fit, the string just
  // grows.
  page.reserve(page_template.size() + 256);
  std::size_t at = 0;
  // At each position the first mark that matches is replaced by its value and skipped; otherwise
  // one template byte is copied. A title of "{{ADDRESS}}" therefore stays literal, because output
  // is never scanned again.
  while (at < page_template.size()) {
    bool replaced = false;
    for (const auto& [mark, value] : values) {
      if (page_template.substr(at, mark.size()) == mark) {
        page += value;
        at += mark.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) page += page_template[at++];
  }
  return page;
}

}  // namespace

// Checked in priority order, so revoked together with expired reports Revoked; flags with only
// insecure or other set give Other.
CertificateProblem certificate_problem(const CertificateFlags& flags) {
  if (flags.revoked) return CertificateProblem::Revoked;
  if (flags.expired) return CertificateProblem::Expired;
  if (flags.not_yet_valid) return CertificateProblem::NotYetValid;
  if (flags.other_name) return CertificateProblem::OtherName;
  if (flags.unknown_issuer) return CertificateProblem::NotTrusted;
  return CertificateProblem::Other;
}

ConnectionFailure classify_failure(NetworkErrorCause cause, const CertificateFlags& certificate,
                                   bool network_available, bool through_proxy) {
  // Any certificate flag wins over the reported cause: a timeout reported together with an expired
  // certificate gives Certificate with Expired.
  if (cause == NetworkErrorCause::CertificateRejected || certificate.any()) {
    return {FailureKind::Certificate, certificate_problem(certificate)};
  }
  if (cause == NetworkErrorCause::TlsFailed) return {FailureKind::Tls, std::nullopt};
  if (cause == NetworkErrorCause::ProxyFailed) return {FailureKind::Proxy, std::nullopt};
  // The proxy is the only server the shell talks to: if it cannot be reached or
  // named, the proxy is the problem, whatever the network monitor says.
  if (through_proxy && (cause == NetworkErrorCause::ConnectionRefused || cause == NetworkErrorCause::HostNotFound)) {
    return {FailureKind::Proxy, std::nullopt};
  }
  FailureKind kind = FailureKind::Other;
  // Causes without a kind of their own, Cancelled included, become Other here.
  switch (cause) {
    case NetworkErrorCause::ConnectionRefused: kind = FailureKind::Refused; break;
    case NetworkErrorCause::ConnectionReset: kind = FailureKind::Reset; break;
    case NetworkErrorCause::HostNotFound: kind = FailureKind::NameNotResolved; break;
    case NetworkErrorCause::TimedOut: kind = FailureKind::TimedOut; break;
    case NetworkErrorCause::Unreachable: kind = FailureKind::Unreachable; break;
    default: kind = FailureKind::Other; break;
  }
  // With the monitor reporting no network, Refused, TimedOut, Other and the rest become Offline;
  // Certificate, Tls and Proxy returned earlier and are never rewritten.
  if (!network_available && may_be_offline(kind)) kind = FailureKind::Offline;
  return {kind, std::nullopt};
}

// Only Certificate, Tls and Proxy answer false; every other kind, Offline included, answers true.
bool may_be_offline(FailureKind kind) {
  switch (kind) {
    case FailureKind::Certificate:
    case FailureKind::Tls:
    case FailureKind::Proxy:
      return false;
    default:
      return true;
  }
}

FailureWording failure_wording(const ConnectionFailure& failure) {
  const KindText& text = kind_text(failure.kind);
  if (failure.kind == FailureKind::Certificate) {
    // A certificate failure with no problem set is worded as CertificateProblem::Other.
    return {text.title, certificate_text(failure.certificate.value_or(CertificateProblem::Other)).explanation};
  }
  return {text.title, text.explanation};
}

std::string failure_log_name(const ConnectionFailure& failure) {
  if (failure.kind == FailureKind::Certificate) {
    // Gives, for example, "certificate expired".
    return "certificate " + std::string(certificate_text(failure.certificate.value_or(CertificateProblem::Other)).log_name);
  }
  return std::string(kind_text(failure.kind).log_name);
}

ConnectionPageTexts connection_page_error_texts(const ConnectionFailure& failure, std::string_view address) {
  const FailureWording wording = failure_wording(failure);
  // The trailing space separates the explanation from the hint or the address that follows.
  const std::string reason = std::string(wording.explanation) + " ";
  // These three kinds replace the page's generic status line with their own title and state the
  // address; every other kind keeps kConnectionPageStatus and its hint.
  if (failure.kind == FailureKind::Certificate || failure.kind == FailureKind::Tls ||
      failure.kind == FailureKind::Proxy) {
    return {std::string(wording.title), reason + "Адрес портала: " + std::string(address)};
  }
  return {std::string(kConnectionPageStatus), reason + std::string(kConnectionPageHint) + std::string(address)};
}

nlohmann::json probe_answer(const std::optional<ConnectionFailure>& failure, std::string_view address) {
  // A reachable portal needs no texts: the answer is just {"reachable": true}.
  if (!failure) return {{"reachable", true}};
  const ConnectionPageTexts texts = connection_page_error_texts(*failure, address);
  nlohmann::json answer = {{"reachable", false},
                           {"kind", std::string(kind_identifier(failure->kind))},
                           {"status", texts.status},
                           {"detail", texts.detail},
                           {"mayBeOffline", may_be_offline(failure->kind)}};
  // Present only when the failure carries a problem; classify_failure sets one only for
  // Certificate.
  if (failure->certificate) answer["certificate"] = std::string(certificate_identifier(*failure->certificate));
  return answer;
}

std::string failure_page_html(std::string_view page_template, const ConnectionFailure& failure,
                              std::string_view address) {
  const FailureWording wording = failure_wording(failure);
  // Every value is escaped for HTML, and the address fills both the visible text and the retry
  // link.
  return fill_marks(page_template, {{"{{TITLE}}", text::escape_html(wording.title)},
                                    {"{{EXPLANATION}}", text::escape_html(wording.explanation)},
                                    {"{{ADDRESS}}", text::escape_html(address)},
                                    {"{{RETRY_URL}}", text::escape_html(address)}});
}

std::string certificate_log_line(std::string_view address, CertificateProblem problem,
                                 const CertificateDescription& certificate) {
  // The certificate's names are the server's text: one line, no control characters.
  auto or_unknown = [](const std::string& value) {
    // An empty field prints as "unknown", and each byte below 0x20 or DEL becomes '?'.
    if (value.empty()) return std::string("unknown");
    std::string clean = value;
    for (char& c : clean) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return clean;
  };
  return "tls: certificate of " + std::string(address) + " rejected (" +
         std::string(certificate_text(problem).log_name) + "): subject " + or_unknown(certificate.subject) +
         "; issuer " + or_unknown(certificate.issuer) + "; valid " + or_unknown(certificate.valid_from) + " to " +
         or_unknown(certificate.valid_until);
}

// Doubles kFirst once per earlier attempt, stopping once the delay reaches kLongest, then caps it:
// attempts 0 to 5 give 2, 4, 8, 16, 32 and 60 s (64 capped), and every later call gives 60 s until
// reset() sets the count back to 0.
std::chrono::seconds RetryDelays::next() {
  std::chrono::seconds delay = kFirst;
  for (std::size_t i = 0; i < attempts_ && delay < kLongest; ++i) delay *= 2;
  ++attempts_;
  return std::min(delay, kLongest);
}

}  // namespace larkspire::shell
