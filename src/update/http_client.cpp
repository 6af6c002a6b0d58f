/*
 * Performs a blocking HTTP or HTTPS GET through libcurl and streams the result to two caller
 * handlers: a head handler that sees the final status and announced Content-Length, then a chunk
 * handler for each body block. http_get sets up an easy handle and a Transfer record that both
 * libcurl callbacks share. on_header_line tracks the latest response's Content-Length across
 * redirects, and on_body_data hands over the head just before the first body bytes. After
 * curl_easy_perform, the outcome's stage is chosen from what the handlers recorded and from
 * libcurl's result code.
 */
#include "update/http_client.h"

#include <limits>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace larkspire::update {
namespace {

// Lets unique_ptr release the easy handle with curl_easy_cleanup on every return path of http_get.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Frees the whole request-header list, which stays owned here while libcurl uses it during the
// transfer.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init is not thread-safe; run it once for the process.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the header and body callbacks of one transfer through their user pointer. It
// lives on http_get's stack and must outlive curl_easy_perform; the handler pointers refer to
// http_get's own arguments.
struct Transfer {
  CURL* handle = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  std::optional<std::uint64_t> content_length;  // of the response being received
  bool response_started = false;                // a status line arrived
  // Set before the head handler runs, so the head is offered at most once, whether from the first
  // body chunk or after a transfer without a body.
  bool head_delivered = false;
  bool stopped_by_caller = false;
  std::string handler_failure;  // an exception a handler threw, kept off curl's C frames
  HttpResponseHead head;

  // Reports the current response code and the last seen Content-Length to the head handler. It
  // returns false to abort when the handler declines (marking stopped_by_caller) or throws (saving
  // its message, so no exception unwinds through libcurl). An empty on_head counts as acceptance.
  bool deliver_head() {
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    head.status = status;
    head.content_length = content_length;
    try {
      if (*on_head && !(*on_head)(head)) {
        stopped_by_caller = true;
        return false;
      }
    } catch (const std::exception& error) {
      handler_failure = error.what();
      return false;
    }
    return true;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs, CR and LF from both ends, because header lines from libcurl keep their line
// ending; for example " 42\r\n" becomes "42".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// ASCII-only comparison that ignores case, used for header names; bytes outside A-Z must match
// exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// libcurl calls this once per received header line, including the status lines of intermediate
// redirect responses. Returning size * count reports the line as consumed; any other value would
// abort the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Every response of a redirect chain starts with its status line.
  if (line.starts_with("HTTP/")) {
    transfer->response_started = true;
    // Drops the length announced by an earlier response in the chain, so a redirect's
    // Content-Length is not reported for the final body.
    transfer->content_length.reset();
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), "content-length")) {
    // An unparsable value leaves content_length empty, and a repeated header overwrites the
    // earlier value.
    transfer->content_length = parse_content_length(line.substr(colon + 1));
  }
  return size * count;
}

// Receives each body block. The head is delivered just before the first block, once every header
// of the final response has arrived. CURL_WRITEFUNC_ERROR makes curl_easy_perform stop with an
// error.
std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer->head_delivered && !transfer->deliver_head()) return CURL_WRITEFUNC_ERROR;
  // A zero-length call carries no data for the chunk handler; returning 0 equals the length, so
  // the transfer continues.
  if (length == 0) return 0;
  try {
    if (*transfer->on_chunk &&
        !(*transfer->on_chunk)(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
      transfer->stopped_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (const std::exception& error) {
    transfer->handler_failure = error.what();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

std::string describe_failure(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    std::string_view more = trim(detail);
    text += ": ";
    text += more;
  }
  return text;
}

}  // namespace

// Accepts a raw value made only of visible ASCII, blanks, CR or LF. After trimming, an optional
// '+' may precede the digits. Empty, signed, non-digit or overflowing values give nothing; for
// example "18446744073709551616" fails the overflow test at its last digit, because
// 1844674407370955161 exceeds (max - 6) / 10.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte >= 0x21 && byte <= 0x7E) && !is_blank(c) && c != '\r' && c != '\n') return std::nullopt;
  }
  value = trim(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks that length * 10 + digit still fits before computing it, so the multiplication cannot
    // wrap.
    if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

HttpOutcome http_get(std::string_view url, const HttpHeaders& headers, const TransportPolicy& policy,
                     const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  ensure_curl_initialised();
  HttpOutcome outcome;
  EasyHandle easy(curl_easy_init());
  if (!easy) {
    outcome.stage = HttpOutcome::Stage::SendFailed;
    outcome.error = "could not create an HTTP transfer";
    return outcome;
  }
  CURL* handle = easy.get();

  HeaderList header_list;
  for (const auto& [name, value] : headers) {
    // Each header is sent verbatim as "name: value".
    const std::string line = name + ": " + value;
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (extended == nullptr) {
      outcome.stage = HttpOutcome::Stage::SendFailed;
      outcome.error = "out of memory building the request headers";
      return outcome;
    }
    // On a non-empty list, curl_slist_append returns the same head pointer. Releasing before reset
    // hands ownership over without freeing the list that now holds the new entry.
    header_list.release();
    header_list.reset(extended);
  }

  Transfer transfer;
  transfer.handle = handle;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  // libcurl writes a detailed message here on failure. It is zeroed so that an unused buffer reads
  // as empty in describe_failure.
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);
  // Redirects are restricted to https below only when the URL begins with "https:"; a plain http
  // URL may redirect to either scheme.
  const bool starts_secure = url_text.rfind("https:", 0) == 0;

  curl_easy_setopt(handle, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl's timeouts from relying on signals, which matters because these calls run on a
  // worker thread.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, policy.connect_timeout_seconds);
  // A transfer that stays slower than low_speed_bytes_per_second for low_speed_seconds is aborted.
  // This bounds stalled downloads without capping their total time.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, policy.low_speed_bytes_per_second);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, policy.low_speed_seconds);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Following a redirect from https to plain http is refused unless the policy allows insecure
  // redirects.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   starts_secure && !policy.allow_insecure_redirects ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, policy.accept_invalid_certs ? 0L : 1L);
  // Host-name checking is off when either flag is set; 2 is libcurl's full host-name check.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST,
                   policy.accept_invalid_certs || policy.accept_invalid_hostnames ? 0L : 2L);
  if (policy.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, policy.ca_file->c_str());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  // The order matters: a handler failure or a stop by the caller also makes curl_easy_perform
  // fail, so those are checked before libcurl's code.
  if (!transfer.handler_failure.empty()) {
    outcome.stage = HttpOutcome::Stage::BodyFailed;
    outcome.error = "the response could not be stored: " + transfer.handler_failure;
  } else if (transfer.stopped_by_caller) {
    outcome.stage = HttpOutcome::Stage::StoppedByCaller;
  } else if (code != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A final response had begun (not a redirect being followed): its body broke off.
    const bool body_begun = transfer.head_delivered || (transfer.response_started && status != 0 &&
                                                         code != CURLE_TOO_MANY_REDIRECTS &&
                                                         code != CURLE_UNSUPPORTED_PROTOCOL);
    // A non-zero status with response_started means some response arrived. Exceeding the redirect
    // limit or hitting an unsupported redirect scheme fails between responses, so those count as
    // not sent; for example, a 302 to an ftp: URL is reported as SendFailed.
    outcome.stage = body_begun ? HttpOutcome::Stage::BodyFailed : HttpOutcome::Stage::SendFailed;
    outcome.error = describe_failure(code, error_buffer);
    transfer.head.status = status;
  } else if (!transfer.head_delivered && !transfer.deliver_head()) {
    outcome.stage = transfer.handler_failure.empty() ? HttpOutcome::Stage::StoppedByCaller
                                                     : HttpOutcome::Stage::BodyFailed;
    outcome.error = transfer.handler_failure;
  }
  outcome.head = transfer.head;
  return outcome;
}

// Renders known codes as "404 Not Found" and any other code as the bare number; for example 299
// gives "299".
std::string status_with_reason(long status) {
  static const std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status);
}

}  // namespace larkspire::update
