/*
 * Tests the helpers that turn a failed portal load into something to show, log and answer.
 * classify_failure maps a network error cause, the certificate flags seen in the handshake,
 * network availability and proxy use to a ConnectionFailure, which is a kind plus an optional
 * certificate problem. certificate_problem picks one problem when several flags hold.
 * failure_wording, failure_log_name, connection_page_error_texts and probe_answer give user text,
 * log names, connection page texts and a JSON answer. failure_page_html and certificate_log_line
 * render a page and a log line, and RetryDelays yields the waits between retries. Most tests walk
 * a table and tag each assertion with the row's inputs.
 */
#include "shell/navigation/connection_failure.h"

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

using Cause = NetworkErrorCause;
using Kind = FailureKind;
using Problem = CertificateProblem;

// The rows set the order of precedence. Certificate flags win over a reset. Refused or unresolved
// through a proxy becomes Proxy even without a network, while a timeout through a proxy stays
// TimedOut. Without a network, connection-level causes become Offline, but certificate, TLS and
// proxy failures keep their own kind.
TEST(ConnectionFailure, ClassifiesCausesWithTheNetworkAndTheProxy) {
  // One set of classify_failure inputs and the failure it must give. certificate is left empty for
  // causes that bring no flags.
  struct Case {
    Cause cause;
    CertificateFlags certificate;
    bool network_available;
    bool through_proxy;
    ConnectionFailure expected;
  } cases[] = {
      {Cause::ConnectionRefused, {}, true, false, {Kind::Refused, std::nullopt}},
      {Cause::ConnectionReset, {}, true, false, {Kind::Reset, std::nullopt}},
      {Cause::HostNotFound, {}, true, false, {Kind::NameNotResolved, std::nullopt}},
      {Cause::TimedOut, {}, true, false, {Kind::TimedOut, std::nullopt}},
      {Cause::Unreachable, {}, true, false, {Kind::Unreachable, std::nullopt}},
      {Cause::Other, {}, true, false, {Kind::Other, std::nullopt}},
      // Without a network, what a missing network gives is worded as such...
      {Cause::ConnectionRefused, {}, false, false, {Kind::Offline, std::nullopt}},
      {Cause::HostNotFound, {}, false, false, {Kind::Offline, std::nullopt}},
      {Cause::TimedOut, {}, false, false, {Kind::Offline, std::nullopt}},
      {Cause::Unreachable, {}, false, false, {Kind::Offline, std::nullopt}},
      // ...but a certificate, a handshake or a proxy never is.
      {Cause::CertificateRejected, {.expired = true}, false, false, {Kind::Certificate, Problem::Expired}},
      {Cause::TlsFailed, {}, false, false, {Kind::Tls, std::nullopt}},
      {Cause::ProxyFailed, {}, false, true, {Kind::Proxy, std::nullopt}},
      // A proxy that cannot be reached or named is the proxy's fault, even in a closed network.
      {Cause::ConnectionRefused, {}, true, true, {Kind::Proxy, std::nullopt}},
      {Cause::HostNotFound, {}, false, true, {Kind::Proxy, std::nullopt}},
      {Cause::TimedOut, {}, true, true, {Kind::TimedOut, std::nullopt}},
      // Certificate flags seen during the handshake win over how the connection ended.
      {Cause::ConnectionReset, {.unknown_issuer = true}, true, false, {Kind::Certificate, Problem::NotTrusted}},
      {Cause::CertificateRejected, {}, true, false, {Kind::Certificate, Problem::Other}},
  };
  // The cause is streamed as its integer value, together with the two booleans, so a failing row
  // can be found in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_failure(c.cause, c.certificate, c.network_available, c.through_proxy), c.expected)
        << static_cast<int>(c.cause) << " available=" << c.network_available << " proxy=" << c.through_proxy;
  }
}

// When several flags hold, the rows set an order. Revoked beats other_name and expired, other_name
// beats unknown_issuer, and expired beats unknown_issuer. insecure and other both map to
// Problem::Other.
TEST(ConnectionFailure, NamesOneCertificateProblemWhenSeveralHold) {
  struct Case {
    CertificateFlags flags;
    Problem expected;
  } cases[] = {
      {{.unknown_issuer = true}, Problem::NotTrusted},
      {{.other_name = true}, Problem::OtherName},
      {{.expired = true}, Problem::Expired},
      {{.not_yet_valid = true}, Problem::NotYetValid},
      {{.revoked = true}, Problem::Revoked},
      {{.insecure = true}, Problem::Other},
      {{.other = true}, Problem::Other},
      // A self-signed certificate that has also expired: the date is what a new one fixes.
      {{.unknown_issuer = true, .expired = true}, Problem::Expired},
      {{.unknown_issuer = true, .other_name = true}, Problem::OtherName},
      {{.other_name = true, .expired = true, .revoked = true}, Problem::Revoked},
  };
  // The expected problem is printed as an integer to identify the failing row.
  for (const Case& c : cases) EXPECT_EQ(certificate_problem(c.flags), c.expected) << static_cast<int>(c.expected);
}

// Every kind, and every certificate problem under Kind::Certificate, needs a title, an explanation
// and a log name. All certificate problems share one title and differ only in the explanation and
// the log name.
TEST(ConnectionFailure, WordsEveryKindInRussianForTheUserAndInEnglishForTheLog) {
  struct Case {
    ConnectionFailure failure;
    std::string_view title;
    std::string_view explanation_start;
    std::string_view log_name;
  } cases[] = {
      {{Kind::Offline, std::nullopt}, "Нет соединения с интернетом", "Компьютер не подключён к сети.", "no network"},
      {{Kind::Refused, std::nullopt}, "Нет связи с порталом", "Сервер портала не принимает соединения", "connection refused"},
      {{Kind::Unreachable, std::nullopt}, "Нет связи с порталом", "Сервер портала недоступен", "host unreachable"},
      {{Kind::Reset, std::nullopt}, "Нет связи с порталом", "Соединение с сервером портала прервалось.", "connection reset"},
      {{Kind::NameNotResolved, std::nullopt}, "Адрес портала не найден", "Не удалось найти сервер портала по имени.",
       "name not resolved"},
      {{Kind::TimedOut, std::nullopt}, "Портал не отвечает", "Сервер портала не ответил вовремя.", "timed out"},
      {{Kind::Tls, std::nullopt}, "Не удалось установить защищённое соединение", "Приложению и серверу портала",
       "TLS handshake failed"},
      {{Kind::Proxy, std::nullopt}, "Ошибка прокси-сервера", "Прокси-сервер не смог соединиться с порталом.", "proxy error"},
      {{Kind::Other, std::nullopt}, "Не удалось подключиться к порталу", "Проверьте подключение к сети.", "load failed"},
      {{Kind::Certificate, Problem::NotTrusted}, "Сертификат портала недействителен",
       "Сертификат выдан неизвестным удостоверяющим центром", "certificate not trusted"},
      {{Kind::Certificate, Problem::Expired}, "Сертификат портала недействителен", "Срок действия сертификата истёк.",
       "certificate expired"},
      {{Kind::Certificate, Problem::NotYetValid}, "Сертификат портала недействителен",
       "Срок действия сертификата ещё не начался.", "certificate not yet valid"},
      {{Kind::Certificate, Problem::OtherName}, "Сертификат портала недействителен",
       "Сертификат выдан для другого адреса.", "certificate issued for another name"},
      {{Kind::Certificate, Problem::Revoked}, "Сертификат портала недействителен",
       "Сертификат отозван удостоверяющим центром.", "certificate revoked"},
      {{Kind::Certificate, Problem::Other}, "Сертификат портала недействителен", "Сертификат не прошёл проверку.",
       "certificate not valid"},
  };
  for (const Case& c : cases) {
    const FailureWording wording = failure_wording(c.failure);
    EXPECT_EQ(wording.title, c.title) << c.log_name;
    // Only the start of the explanation is compared, so advice that follows the first sentence can
    // change without breaking the test.
    EXPECT_TRUE(wording.explanation.starts_with(c.explanation_start)) << wording.explanation;
    // failure_log_name is checked on the same table, so each kind has both a Russian user text and
    // an English log name.
    EXPECT_EQ(failure_log_name(c.failure), c.log_name);
  }
}

// The connection page has its own status line. For Refused and TimedOut it differs from the
// failure page's title, while certificate and proxy failures keep theirs. Each detail ends by
// naming the portal address, after a hint that depends on the kind.
TEST(ConnectionFailure, ConnectionPageKeepsItsOwnTextsForAPortalThatDoesNotAnswer) {
  const std::string address = "https://portal.example.ru";
  struct Case {
    ConnectionFailure failure;
    std::string status;
    std::string detail;
  } cases[] = {
      {{Kind::Refused, std::nullopt}, "Не удалось подключиться к порталу",
       "Сервер портала не принимает соединения: возможно, он перезапускается или остановлен. "
       "Проверьте, что сервер доступен: " + address},
      {{Kind::TimedOut, std::nullopt}, "Не удалось подключиться к порталу",
       "Сервер портала не ответил вовремя. Проверьте, что сервер доступен: " + address},
      {{Kind::Certificate, Problem::OtherName}, "Сертификат портала недействителен",
       "Сертификат выдан для другого адреса. Адрес портала: " + address},
      {{Kind::Proxy, std::nullopt}, "Ошибка прокси-сервера",
       "Прокси-сервер не смог соединиться с порталом. Проверьте настройки прокси или обратитесь к администратору. "
       "Адрес портала: " + address},
  };
  for (const Case& c : cases) {
    // The detail is compared whole, so its punctuation and the address suffix are part of what the
    // function must return.
    const ConnectionPageTexts texts = connection_page_error_texts(c.failure, address);
    EXPECT_EQ(texts.status, c.status);
    EXPECT_EQ(texts.detail, c.detail);
  }
  // With no failure, the answer is exactly the object with reachable true. The whole JSON is
  // compared, so no other key may be present.
  EXPECT_EQ(probe_answer(std::nullopt, address), nlohmann::json({{"reachable", true}}));
  // A certificate failure adds a certificate key holding the problem as a lower-case word, and
  // mayBeOffline comes out false for it.
  const auto answer = probe_answer(ConnectionFailure{Kind::Certificate, Problem::Revoked}, address);
  EXPECT_EQ(answer["certificate"], "revoked");
  EXPECT_EQ(answer["mayBeOffline"], false);
  // Failures that are not about a certificate leave the certificate key out entirely.
  EXPECT_FALSE(probe_answer(ConnectionFailure{Kind::Reset, std::nullopt}, address).contains("certificate"));
}

// Each placeholder is replaced by an HTML-escaped value, and a placeholder written inside a
// substituted value stays literal. RETRY_URL gets the same escaped address as ADDRESS, so its
// quotes cannot end the href attribute.
TEST(ConnectionFailure, FailurePageEscapesWhatItShows) {
  const std::string page = failure_page_html("<h1>{{TITLE}}</h1><p>{{EXPLANATION}}</p><p>{{ADDRESS}}</p>"
                                             "<a href=\"{{RETRY_URL}}\">Повторить</a>",
                                             {Kind::Refused, std::nullopt}, "https://p.example/a?b=\"<x>\"&c={{TITLE}}");
  EXPECT_EQ(page,
            "<h1>Нет связи с порталом</h1><p>Сервер портала не принимает соединения: возможно, он перезапускается "
            "или остановлен.</p><p>https://p.example/a?b=&quot;&lt;x&gt;&quot;&amp;c={{TITLE}}</p>"
            "<a href=\"https://p.example/a?b=&quot;&lt;x&gt;&quot;&amp;c={{TITLE}}\">Повторить</a>");
}

// The rejection is logged with the URL, the problem's English name and four certificate facts,
// each labelled, in one line.
TEST(ConnectionFailure, CertificateLogLineIsOneLineWithTheCertificatesFacts) {
  EXPECT_EQ(certificate_log_line("https://portal.example.ru/", Problem::Expired,
                                 {"CN=portal.example.ru", "CN=Test CA,O=Larkspire", "2020-01-01T00:00:00Z",
                                  "2021-01-01T00:00:00Z"}),
            "tls: certificate of https://portal.example.ru/ rejected (expired): subject CN=portal.example.ru; "
            "issuer CN=Test CA,O=Larkspire; valid 2020-01-01T00:00:00Z to 2021-01-01T00:00:00Z");
  // Empty issuer and validity dates are written as unknown, and the newline in the subject becomes
  // a question mark, so the entry cannot split into a second log line.
  EXPECT_EQ(certificate_log_line("https://p/", Problem::NotTrusted, {"CN=a\nforged line", "", "", ""}),
            "tls: certificate of https://p/ rejected (not trusted): subject CN=a?forged line; issuer unknown; "
            "valid unknown to unknown");
}

// Each next() doubles the previous count, starting at 2 and capped at 60: 2, 4, 8, 16, 32, then 64
// would pass the cap, so every later call gives 60.
TEST(ConnectionFailure, RetryDelaysGrowToAMinute) {
  RetryDelays delays;
  std::vector<long> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(static_cast<long>(delays.next().count()));
  EXPECT_EQ(seen, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
  // reset() drops the growth, so the next call starts again from 2.
  delays.reset();
  EXPECT_EQ(delays.next().count(), 2);
}

}  // namespace
}  // namespace larkspire::shell
