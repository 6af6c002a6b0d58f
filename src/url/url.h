// A URL parser that follows the WHATWG URL Standard: parsing with an optional
// base, serialisation, origins and default ports. Plain C++, no platform code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkspire::url {

// A host as the URL Standard models it. Domains are stored already mapped to
// ASCII; IPv4 as its 32-bit number, IPv6 as its eight pieces.
struct Host {
  enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string text;                // Domain and Opaque: the host text
  std::uint32_t ipv4 = 0;          // Ipv4
  std::uint16_t ipv6[8] = {};      // Ipv6
  std::string serialize() const;   // "[::1]", "127.0.0.1", "example.com", ""
  bool operator==(const Host& other) const;
};

// An origin: opaque, or a (scheme, host, port) tuple.
struct Origin {
  bool opaque = true;
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;  // explicit port, absent when the default
  // ASCII serialisation: "null" for an opaque origin, else scheme "://" host [":" port].
  std::string serialize() const;
  // Same-origin comparison: two opaque origins are never equal here.
  bool operator==(const Origin& other) const;
};

class Url {
 public:
  std::string scheme;                  // lower case, without ":"
  std::string username;                // percent-encoded as stored
  std::string password;
  std::optional<Host> host;            // absent: null host
  std::optional<std::uint16_t> port;   // absent: null (or the default, which is never stored)
  bool has_opaque_path = false;
  std::string opaque_path;             // when has_opaque_path
  std::vector<std::string> path;       // segments otherwise
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  bool is_special() const;
  std::string href() const;            // the URL serializer
  Origin origin() const;

  // The URL API getters, with the forms of the web-platform-tests data.
  std::string protocol() const;        // "https:"
  std::string host_text() const;       // host with ":" port
  std::string hostname() const;
  std::string port_text() const;       // "" or the number
  std::string pathname() const;        // the URL path serializer
  std::string search() const;          // "" or "?query"
  std::string hash() const;            // "" or "#fragment"
};

// The basic URL parser. Any byte string gives a URL or nothing; invalid UTF-8
// is decoded with U+FFFD replacement first, as the standard's byte decoding does.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme: 80 for http and ws, 443 for https and
// wss, 21 for ftp; nothing for every other scheme (file included).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Domain to ASCII (UTS #46 with the flags the standard prescribes), with
// be_strict false. Nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace larkspire::url
