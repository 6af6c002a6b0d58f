/*
 * Performs streaming HTTP GET downloads through libcurl, which is loaded and initialised once on
 * first use. http_get configures a transfer from the caller's headers and a TransportPolicy, and a
 * Transfer record on its stack is shared by the header and body callbacks. Header lines track the
 * current response, the first body chunk (or the end of a bodiless transfer) hands the head to the
 * HeadHandler, and each chunk then goes to the ChunkHandler. Afterwards the recorded handler
 * results and curl's code decide the outcome's stage. curl_proxy_for turns GIO proxy answers into
 * libcurl proxy strings.
 */
#include "update/check/http_client.h"

#include <limits>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <dlfcn.h>

#include "common/shared_library.h"

namespace larkspire::update {
namespace {

// libcurl, and with it OpenSSL and its other dependencies, is loaded on the first
// download rather than when the process starts: the shell and the signature check
// never download anything in most runs, and loading the HTTP stack costs them
// start-up time and memory.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  // easy_setopt and easy_getinfo are C variadics, so each argument must already have the type
  // libcurl expects for its option, such as long for on/off flags, hence the 1L and 0L literals
  // below.
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

struct LoadedCurl {
  CurlLibrary functions{};
  std::string error;  // empty once loaded
};

// Any missing symbol leaves the whole library unusable, and curl_global_init runs only after all
// nine resolve.
LoadedCurl load_curl() {
  LoadedCurl loaded;
  const auto opened = open_library("libcurl.so.4", "the HTTP client (libcurl)");
  if (!opened) {
    loaded.error = opened.error();
    return loaded;
  }
  void* library = *opened;
  CurlLibrary& f = loaded.functions;
  const bool complete =
      resolve_symbol(library, "curl_global_init", f.global_init) &&
      resolve_symbol(library, "curl_easy_init", f.easy_init) &&
      resolve_symbol(library, "curl_easy_cleanup", f.easy_cleanup) &&
      resolve_symbol(library, "curl_easy_setopt", f.easy_setopt) &&
      resolve_symbol(library, "curl_easy_perform", f.easy_perform) &&
      resolve_symbol(library, "curl_easy_getinfo", f.easy_getinfo) &&
      resolve_symbol(library, "curl_easy_strerror", f.easy_strerror) &&
      resolve_symbol(library, "curl_slist_append", f.slist_append) &&
      resolve_symbol(library, "curl_slist_free_all", f.slist_free_all);
  if (!complete) {
    loaded.error = "the HTTP client (libcurl) is incomplete";
    return loaded;
  }
  // curl_global_init is not thread-safe: it runs here, once for the process.
  f.global_init(CURL_GLOBAL_DEFAULT);
  return loaded;
}

// libcurl's functions, or nothing with the reason in `error`.
const CurlLibrary* curl_library(std::string& error) {
  // The first caller's result, success or the reason for failure, serves every later call, so a
  // failed load is reported again rather than retried.
  static const LoadedCurl loaded = load_curl();  // thread-safe once
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

// Each deleter carries the function table, because libcurl's functions are reached only through
// the pointers loaded at run time.
struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct SlistDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The state shared by both callbacks through their user pointer. on_head and on_chunk point at
// http_get's own parameters, which outlive easy_perform.
struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* handle = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  std::optional<std::uint64_t> content_length;  // of the response being received
  bool response_started = false;                // a status line arrived
  bool head_delivered = false;
  bool stopped_by_caller = false;
  std::string handler_failure;  // an exception a handler threw, kept off curl's C frames
  HttpResponseHead head;

  // Runs at most once per transfer. The status is read from curl at that moment, so after
  // redirects it is the final response's. An empty HeadHandler counts as going on, while false
  // from it or a thrown exception returns false, which the callers turn into an aborted transfer.
  bool deliver_head() {
    head_delivered = true;
    long status = 0;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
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

std::string_view trim(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each call gets one raw header line with its line ending. Returning anything but size * count
// would make libcurl fail the transfer, so every line is acknowledged.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Every response of a redirect chain starts with its status line.
  if (line.starts_with("HTTP/")) {
    transfer->response_started = true;
    // Each new status line clears the length, so a redirect's Content-Length never carries over to
    // the response that follows it.
    transfer->content_length.reset();
    return size * count;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), "content-length")) {
    // "Content-Length: 1024\r\n" gives 1024. An unparsable value stores nothing rather than
    // keeping an earlier one.
    transfer->content_length = parse_content_length(line.substr(colon + 1));
  }
  return size * count;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The head reaches the caller before the first chunk. CURL_WRITEFUNC_ERROR makes easy_perform
  // stop with a write error.
  if (!transfer->head_delivered && !transfer->deliver_head()) return CURL_WRITEFUNC_ERROR;
  // A zero return equals the length here, so libcurl does not treat it as a failure.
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

// Gives libcurl's text for the code, followed by ": " and the trimmed error-buffer detail when
// that detail is non-empty.
std::string describe_failure(const CurlLibrary& curl, CURLcode code, const char* detail) {
  std::string text = curl.easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    std::string_view more = trim(detail);
    text += ": ";
    text += more;
  }
  return text;
}

}  // namespace

std::optional<std::string> curl_proxy_for(const std::vector<std::string>& answer) {
  // GIO's scheme, libcurl's scheme. SOCKS 5 and 4a resolve the name at the proxy, as
  // GIO does for them ("socks" is GIO's SOCKS of any version, tried as 5 first).
  static constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"http", "http"},       {"https", "https"},     {"socks", "socks5h"},
      {"socks5", "socks5h"},  {"socks4a", "socks4a"}, {"socks4", "socks4"},
  };
  for (const std::string& entry : answer) {
    const std::size_t separator = entry.find("://");
    if (separator == std::string::npos) continue;
    std::string scheme = entry.substr(0, separator);
    for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // An empty string set as CURLOPT_PROXY tells libcurl to use no proxy at all, proxy environment
    // variables included. nullopt, meaning no usable entry, leaves the option unset.
    if (scheme == "direct") return std::string();
    for (const auto& [gio, curl] : kSchemes) {
      if (scheme == gio) return std::string(curl) + entry.substr(separator);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Any byte that is not visible ASCII, a blank, CR or LF rejects the value before trimming.
    if (!(byte >= 0x21 && byte <= 0x7E) && !is_blank(c) && c != '\r' && c != '\n') return std::nullopt;
  }
  value = trim(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // length * 10 + digit fits only when length ≤ (max − digit) / 10. "18446744073709551615"
    // passes, and "18446744073709551616" fails on its last digit.
    if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

HttpOutcome http_get(std::string_view url, const HttpHeaders& headers, const TransportPolicy& policy,
                     const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  HttpOutcome outcome;
  const CurlLibrary* curl = curl_library(outcome.error);
  // curl_library has already written the reason into outcome.error.
  if (curl == nullptr) {
    outcome.stage = HttpOutcome::Stage::SendFailed;
    return outcome;
  }
  EasyHandle easy(curl->easy_init(), EasyDeleter{curl});
  if (!easy) {
    outcome.stage = HttpOutcome::Stage::SendFailed;
    outcome.error = "could not create an HTTP transfer";
    return outcome;
  }
  CURL* handle = easy.get();

  HeaderList header_list(nullptr, SlistDeleter{curl});
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    curl_slist* extended = curl->slist_append(header_list.get(), line.c_str());
    if (extended == nullptr) {
      outcome.stage = HttpOutcome::Stage::SendFailed;
      outcome.error = "out of memory building the request headers";
      return outcome;
    }
    // slist_append returns the list's head, which after the first header is the pointer already
    // held. reset with that same pointer would free the list still in use, so ownership is
    // released first. On a failed append the old list stays owned and is freed.
    header_list.release();
    header_list.reset(extended);
  }

  Transfer transfer;
  transfer.curl = curl;
  transfer.handle = handle;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  // libcurl writes the failure detail here during easy_perform, so the buffer must live until
  // describe_failure reads it.
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);
  // An exact lowercase prefix test, which decides the redirect protocols below.
  const bool starts_secure = url_text.rfind("https:", 0) == 0;

  curl->easy_setopt(handle, CURLOPT_URL, url_text.c_str());
  curl->easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl->easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl->easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for its timeouts, which is required when transfers run on a
  // worker thread.
  curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, policy.connect_timeout_seconds);
  // The transfer is aborted once it stays below low_speed_bytes_per_second for low_speed_seconds.
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, policy.low_speed_bytes_per_second);
  curl->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, policy.low_speed_seconds);
  curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // A download that starts on https may only be redirected to https unless
  // allow_insecure_redirects is set. One that starts on http may go to either.
  curl->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                   starts_secure && !policy.allow_insecure_redirects ? "https" : "http,https");
  // accept_invalid_certs turns off both the chain and the host-name check.
  // accept_invalid_hostnames alone turns off only the name check (0 instead of 2).
  curl->easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, policy.accept_invalid_certs ? 0L : 1L);
  curl->easy_setopt(handle, CURLOPT_SSL_VERIFYHOST,
                   policy.accept_invalid_certs || policy.accept_invalid_hostnames ? 0L : 2L);
  if (policy.ca_file) curl->easy_setopt(handle, CURLOPT_CAINFO, policy.ca_file->c_str());
  std::optional<std::string> proxy;
  // The lookup may block, for example while a PAC script runs. No lookup, or no usable answer,
  // sets no proxy.
  if (policy.proxy_lookup) proxy = curl_proxy_for(policy.proxy_lookup(url_text));
  if (proxy) curl->easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());
  curl->easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  // Both callbacks receive &transfer, which lives on this stack frame through easy_perform.
  curl->easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body_data);
  curl->easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  // A handler exception is checked first, then a caller's stop, because either also makes curl
  // return an error code. Only after them does curl's own failure count.
  const CURLcode code = curl->easy_perform(handle);
  if (!transfer.handler_failure.empty()) {
    outcome.stage = HttpOutcome::Stage::BodyFailed;
    outcome.error = "the response could not be stored: " + transfer.handler_failure;
  } else if (transfer.stopped_by_caller) {
    outcome.stage = HttpOutcome::Stage::StoppedByCaller;
  } else if (code != CURLE_OK) {
    long status = 0;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A final response had begun (not a redirect being followed): its body broke off.
    const bool body_begun = transfer.head_delivered || (transfer.response_started && status != 0 &&
                                                         code != CURLE_TOO_MANY_REDIRECTS &&
                                                         code != CURLE_UNSUPPORTED_PROTOCOL);
    outcome.stage = body_begun ? HttpOutcome::Stage::BodyFailed : HttpOutcome::Stage::SendFailed;
    outcome.error = describe_failure(*curl, code, error_buffer);
    transfer.head.status = status;
  } else if (!transfer.head_delivered && !transfer.deliver_head()) {
    outcome.stage = transfer.handler_failure.empty() ? HttpOutcome::Stage::StoppedByCaller
                                                     : HttpOutcome::Stage::BodyFailed;
    outcome.error = transfer.handler_failure;
  }
  // Copied on every path, so a failed send reports status 0 unless curl had read a response.
  outcome.head = transfer.head;
  return outcome;
}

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
  // Searched linearly: 404 gives "404 Not Found", while a code not listed, such as 299, gives just
  // "299".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status);
}

}  // namespace larkspire::update
