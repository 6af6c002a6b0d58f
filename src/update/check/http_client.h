// A blocking HTTP GET over libcurl that hands the body to the caller chunk by chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspire::update {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The proxies the desktop names for a URL, best first, in the form GIO's proxy
// resolver answers ("direct://", "http://host:port", "socks5://host:port").
using ProxyLookup = std::function<std::vector<std::string>(const std::string& url)>;

// libcurl's proxy setting for such an answer: "" for a direct connection (no proxy,
// whatever the environment says), the first proxy libcurl can use, or nothing when the
// answer names none (libcurl's own default then applies).
std::optional<std::string> curl_proxy_for(const std::vector<std::string>& answer);

struct TransportPolicy {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Lets a redirect leave https for plain http.
  bool allow_insecure_redirects = false;
  // A PEM file of trust anchors used instead of the system bundle (tests, staging feeds).
  std::optional<std::string> ca_file;
  // A server that does not answer, or stalls below the speed limit for the given
  // time, ends the transfer instead of holding it forever.
  long connect_timeout_seconds = 30;
  long low_speed_bytes_per_second = 1024;
  long low_speed_seconds = 30;
  // Asked for every request: the desktop's proxy settings (GNOME, KDE, PAC) as the web
  // view follows them. Without it libcurl follows http_proxy and the like.
  ProxyLookup proxy_lookup;
};

struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // only a well-formed plain decimal value
};

// Called once, before the first body byte (or at the end of an empty body). Answering
// false stops the transfer without reading the body.
using HeadHandler = std::function<bool(const HttpResponseHead&)>;
// Called per received chunk; answering false stops the transfer.
using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

struct HttpOutcome {
  enum class Stage {
    Complete,         // the whole body arrived
    SendFailed,       // no response: connection, TLS, name resolution, redirect refused...
    BodyFailed,       // the response began but its body broke off
    StoppedByCaller,  // a handler answered false
  };
  Stage stage = Stage::Complete;
  HttpResponseHead head;
  std::string error;  // the HTTP client's text for the two failure stages
};

HttpOutcome http_get(std::string_view url, const HttpHeaders& headers, const TransportPolicy& policy,
                     const HeadHandler& on_head, const ChunkHandler& on_chunk);

// "404 Not Found"; the bare code when the code has no registered reason phrase.
std::string status_with_reason(long status);

// The Content-Length rule: visible ASCII only, an optional "+", decimal digits that fit
// 64 bits, surrounding blanks ignored. Anything else: no length.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace larkspire::update
