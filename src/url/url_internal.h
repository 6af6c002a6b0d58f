// Pieces shared by the URL parser and the host parser: character classes,
// percent-encode sets, UTF-8 repair. Internal to the URL module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace larkspire::url::detail {

// A percent-encode set over bytes. Every byte >= 0x80 is in every set: the
// parser works on UTF-8, so encoding each byte of a code point is the same as
// UTF-8 percent-encoding the code point.
using EncodeSet = std::array<bool, 256>;

constexpr EncodeSet make_c0_control_set() {
  EncodeSet set{};
  for (int b = 0; b < 256; ++b) set[b] = b < 0x20 || b > 0x7E;
  return set;
}

constexpr EncodeSet add_to(EncodeSet set, std::string_view extra) {
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

inline constexpr EncodeSet kC0ControlSet = make_c0_control_set();
inline constexpr EncodeSet kFragmentSet = add_to(kC0ControlSet, " \"<>`");
inline constexpr EncodeSet kQuerySet = add_to(kC0ControlSet, " \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = add_to(kQuerySet, "'");
inline constexpr EncodeSet kPathSet = add_to(kQuerySet, "?^`{}");
inline constexpr EncodeSet kUserinfoSet = add_to(kPathSet, "/:;=@[\\]|");
inline constexpr EncodeSet kComponentSet = add_to(kUserinfoSet, "$%&+,");

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline void append_encoded(std::string& out, unsigned char byte, const EncodeSet& set) {
  if (set[byte]) {
    const char encoded[3] = {'%', kUpperHex[byte >> 4], kUpperHex[byte & 0xF]};
    out.append(encoded, 3);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// Appends `input` percent-encoded with `set`, copying runs of unencoded bytes
// in one go.
inline void append_encoded(std::string& out, std::string_view input, const EncodeSet& set) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (set[byte]) {
      out.append(input.data() + run_start, i - run_start);
      append_encoded(out, byte, set);
      run_start = i + 1;
    }
  }
  out.append(input.data() + run_start, input.size() - run_start);
}

constexpr bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}
constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// True when every byte is ASCII.
bool is_ascii(std::string_view bytes);

// True when every byte is ASCII and none is a C0 control.
bool is_printable_ascii(std::string_view bytes);

// UTF-8 decoding as the Encoding Standard does it (each maximal ill-formed
// subsequence becomes one U+FFFD), re-encoded as UTF-8. Returns `input` itself
// when it is already valid, else a view of `scratch`.
std::string_view repair_utf8(std::string_view input, std::string& scratch);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Percent-decodes `input` (bytes), appending to `out`.
void percent_decode(std::string_view input, std::string& out);

// The host parser. `input` is valid UTF-8.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

// The host serializer, appending to `out`.
void serialize_host(const Host& host, std::string& out);

}  // namespace larkspire::url::detail
