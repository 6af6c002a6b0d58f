// The basic URL parser, state by state, and the URL serializer.
//
// The parser works on UTF-8 bytes. Every delimiter it looks for is ASCII, and
// every percent-encode set contains all bytes >= 0x80, so handling a code
// point byte by byte gives the same result as handling it whole.
#include "url/url.h"

#include <charconv>
#include <cstddef>
#include <utility>

#include "url/url_internal.h"

namespace larkspire::url {

using namespace detail;

namespace {

// NotSpecial covers every scheme outside the six listed.
enum class SchemeKind : std::uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };

// Exact, case-sensitive match; the parser lower-cases schemes before they reach it. Switching on
// length first means most inputs need at most two string comparisons.
SchemeKind scheme_kind(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeKind::Ws;
      break;
    case 3:
      if (scheme == "wss") return SchemeKind::Wss;
      if (scheme == "ftp") return SchemeKind::Ftp;
      break;
    case 4:
      if (scheme == "http") return SchemeKind::Http;
      if (scheme == "file") return SchemeKind::File;
      break;
    case 5:
      if (scheme == "https") return SchemeKind::Https;
      break;
    default:
      break;
  }
  return SchemeKind::NotSpecial;
}

// File and NotSpecial have no default port.
std::optional<std::uint16_t> default_port_of(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::Http:
    case SchemeKind::Ws:
      return 80;
    case SchemeKind::Https:
    case SchemeKind::Wss:
      return 443;
    case SchemeKind::Ftp:
      return 21;
    default:
      return std::nullopt;
  }
}

// The states of the URL Standard's basic URL parser, without state overrides.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// at() returns this outside the input, so it never equals a byte value.
constexpr int kEof = -1;

// Accepts '|' as well as ':'; the normalized form takes ':' only.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// "c:", "c:/x" and "c:?q" start with a drive letter; "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_ascii_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_percent_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot_segment(std::string_view s) { return s == "." || is_percent_2e(s); }

// Segments are percent-encoded before this check, so every mix of '.' and "%2e" in either case
// counts: "..", ".%2e", "%2e." and "%2E%2e".
bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_percent_2e(s.substr(1))) ||
             (s[3] == '.' && is_percent_2e(s.substr(0, 3)));
    case 6:
      return is_percent_2e(s.substr(0, 3)) && is_percent_2e(s.substr(3));
    default:
      return false;
  }
}

constexpr bool is_scheme_code_point(int c) {
  return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

// Used only to trim the ends. Bytes up to 0x20 are space and every C0 control.
constexpr bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
constexpr bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Trims C0 controls and spaces, repairs UTF-8, removes tabs and newlines.
// Repair comes before the removal: a tab between a lead byte and its
// continuation bytes breaks the sequence in the decoded string.
std::string_view prepare_input(std::string_view raw, std::string& repaired,
                               std::string& cleaned) {
  // The result views `raw`, `repaired` or `cleaned`, so the caller keeps both strings alive for as
  // long as it uses the view.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && is_c0_control_or_space(static_cast<unsigned char>(raw[begin]))) ++begin;
  while (end > begin && is_c0_control_or_space(static_cast<unsigned char>(raw[end - 1]))) --end;
  const std::string_view trimmed = raw.substr(begin, end - begin);
  // Common case: printable ASCII only, nothing to repair or remove.
  if (is_printable_ascii(trimmed)) return trimmed;
  const std::string_view text = repair_utf8(trimmed, repaired);
  std::size_t first = 0;
  while (first < text.size() && !is_tab_or_newline(static_cast<unsigned char>(text[first]))) {
    ++first;
  }
  // There is nothing to remove, so no copy is made.
  if (first == text.size()) return text;
  cleaned.reserve(text.size());
  // The bytes before the first tab or newline are copied in one piece.
  cleaned.assign(text.data(), first);
  for (std::size_t i = first; i < text.size(); ++i) {
    if (!is_tab_or_newline(static_cast<unsigned char>(text[i]))) cleaned.push_back(text[i]);
  }
  return cleaned;
}

void shorten_path(Url& url, SchemeKind kind) {
  if (kind == SchemeKind::File && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// 12 bytes hold any 32-bit unsigned value, which has at most 10 digits.
void append_number(std::string& out, unsigned value) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  return default_port_of(scheme_kind(scheme));
}

// Walks `in` with index p, and every step ends with ++p. at() yields kEof at p == n, so the state
// active there sees the end. A state that hands the current byte to its next state does --p, and p
// = -1 restarts from the beginning. If a state steps back at the end, the next state also sees
// kEof. Returns nothing on failure; `base` may be null.
std::optional<Url> parse(std::string_view raw_input, const Url* base) {
  std::string repaired, cleaned;
  // `repaired` and `cleaned` must outlive `in`, which may view either of them.
  const std::string_view in = prepare_input(raw_input, repaired, cleaned);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());

  Url url;
  SchemeKind kind = SchemeKind::NotSpecial;
  bool special = false;
  // Computed once and reused by every state that adopts the base's scheme.
  const SchemeKind base_kind = base != nullptr ? scheme_kind(base->scheme) : SchemeKind::NotSpecial;
  // Keeps `kind` and `special` in step with url.scheme.
  auto adopt_scheme = [&](std::string_view scheme, SchemeKind scheme_kind_value) {
    url.scheme.assign(scheme);
    kind = scheme_kind_value;
    special = kind != SchemeKind::NotSpecial;
  };
  // Called only from the Relative and RelativeSlash states, which are reached only when `base` is
  // non-null.
  auto copy_authority_from_base = [&] {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };

  std::string buffer;
  // at_sign_seen and password_token_seen carry userinfo across several '@' signs. inside_brackets
  // keeps IPv6 colons from starting a port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::uint32_t port_value = 0;
  bool port_has_digits = false;
  State state = State::SchemeStart;
  std::ptrdiff_t p = 0;
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(in[i]) : kEof;
  };
  auto is_path_delimiter = [&](int ch) {
    return ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\');
  };

  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          // The scheme state would take this whole run one code point at a time.
          std::ptrdiff_t end = p + 1;
          while (end < n && is_scheme_code_point(at(end))) ++end;
          buffer.resize(static_cast<std::size_t>(end - p));
          for (std::ptrdiff_t i = p; i < end; ++i) {
            buffer[static_cast<std::size_t>(i - p)] = ascii_lower(in[static_cast<std::size_t>(i)]);
          }
          p = end - 1;
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_scheme_code_point(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          adopt_scheme(buffer, scheme_kind(buffer));
          buffer.clear();
          if (kind == SchemeKind::File) {
            state = State::File;
          } else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over from the first code point.
          buffer.clear();
          state = State::NoScheme;
          // With the loop's ++p this restarts at index 0. Input such as "foo" or "a b:", with no
          // valid scheme before a ':', is reparsed as a relative reference.
          p = -1;
        }
        break;

      case State::NoScheme:
        // Without a base nothing relative can be resolved, and a base with an opaque path accepts
        // only a fragment such as "#x".
        if (base == nullptr || (base->has_opaque_path && c != '#')) return std::nullopt;
        if (base->has_opaque_path) {
          adopt_scheme(base->scheme, base_kind);
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          // p is not stepped back, so the '#' is consumed and the Fragment state starts after it.
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base_kind != SchemeKind::File) {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // "//" starts a new authority; anything else, including a single '/', is resolved against
        // the base.
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        adopt_scheme(base->scheme, base_kind);
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url, kind);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Missing slashes are tolerated: "http:example.com" gets the host example.com.
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        // Each '@' moves the buffered text into the userinfo, with the first ':' splitting
        // username from password, and any earlier '@' is kept as "%40". For "a:b@c@h", the first
        // '@' gives username "a" and password "b", and the second appends "%40c" to the password.
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? url.password : url.username).append("%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(b), kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || is_path_delimiter(c)) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Rewinds to the first byte after the last '@', or to the start of the authority if
          // there was none, so the Host state reparses that text. For "u@h/", the buffer holds "h"
          // and p goes back to the '@'.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          // Take the run up to the next character that matters here in one go.
          std::ptrdiff_t end = p + 1;
          // p is left on the run's last byte, so the loop's ++p lands on the '@' or delimiter.
          while (end < n) {
            const int d = at(end);
            if (d == '@' || is_path_delimiter(d)) break;
            ++end;
          }
          buffer.append(in.data() + p, static_cast<std::size_t>(end - p));
          p = end - 1;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || is_path_delimiter(c)) {
          // The delimiter is left for PathStart. Special schemes need a host, while a non-special
          // empty host parses as an Empty opaque host.
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else if (c == '[' || c == ']') {
          // '[' sets the flag and ']' clears it, so "[::1]:8080" reaches the port only at the last
          // ':'.
          inside_brackets = c == '[';
          buffer.push_back(static_cast<char>(c));
        } else {
          // Takes a run the same way as the Authority state, stopping at ':', brackets and path
          // delimiters.
          std::ptrdiff_t end = p + 1;
          while (end < n) {
            const int d = at(end);
            if (d == ':' || d == '[' || d == ']' || is_path_delimiter(d)) break;
            ++end;
          }
          buffer.append(in.data() + p, static_cast<std::size_t>(end - p));
          p = end - 1;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          // The check after each digit keeps port_value far from uint32 overflow; "h:65536" fails.
          port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
          if (port_value > 65535) return std::nullopt;
          port_has_digits = true;
        } else if (c == kEof || is_path_delimiter(c)) {
          if (port_has_digits) {
            const auto port = static_cast<std::uint16_t>(port_value);
            if (default_port_of(kind) == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
          }
          state = State::PathStart;
          --p;
        } else {
          // Any other byte, as in "h:8a", fails.
          return std::nullopt;
        }
        break;

      case State::File:
        adopt_scheme("file", SchemeKind::File);
        // The host starts empty and may be replaced from the base or by the FileHost state.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base_kind == SchemeKind::File) {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A relative file reference drops the base's last segment, unless it starts with a
            // drive letter, which replaces the whole base path.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              shorten_path(url, kind);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          // With a file base, "file:/x" keeps the base host. It also keeps the base's drive letter
          // as the first segment unless the input brings its own.
          if (base != nullptr && base_kind == SchemeKind::File) {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        // Bytes are collected one by one until the host ends.
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is not reset: the path state takes it as the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::nullopt;
            // "localhost" becomes a default Host, the same value an empty host gets at 1133.
            if (host->kind == Host::Kind::Domain && host->text == "localhost") {
              host.emplace();
            }
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // For special schemes, one leading '/' or '\' is consumed. For others, '?' and '#' may
        // follow the host directly, and at the end the path stays empty.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || is_path_delimiter(c)) {
          // False at '?', '#' and the end, where a "." or ".." segment still leaves an empty last
          // segment: "/a/.." becomes "/" and "/a/." becomes "/a/".
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url, kind);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // Only the first segment of a file path is normalized, so "c|" becomes "c:".
            if (kind == SchemeKind::File && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            if (url.path.capacity() == 0) url.path.reserve(4);
            url.path.push_back(std::move(buffer));
          }
          // The moved-from buffer is cleared so the next segment starts empty.
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // Encode the rest of the segment in one go.
          std::ptrdiff_t end = p + 1;
          while (end < n && !is_path_delimiter(at(end))) ++end;
          // Encoded with kPathSet. In non-special URLs a backslash is not a delimiter, so it stays
          // in the segment.
          append_encoded(buffer, in.substr(static_cast<std::size_t>(p),
                                           static_cast<std::size_t>(end - p)),
                         kPathSet);
          p = end - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before '?' or '#' is written as "%20"; any other space stays literal.
          const int next = at(p + 1);
          url.opaque_path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          // Other bytes are encoded one at a time with kC0ControlSet.
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::Query: {
        // UTF-8 is stateless, so the query is encoded as it is read.
        if (c == kEof) break;
        if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
          break;
        }
        // Everything up to the next '#' or the end is encoded at once; special schemes use
        // kSpecialQuerySet.
        const auto hash = in.find('#', static_cast<std::size_t>(p));
        const std::size_t end = hash == std::string_view::npos ? in.size() : hash;
        append_encoded(*url.query,
                       in.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
                       special ? kSpecialQuerySet : kQuerySet);
        p = static_cast<std::ptrdiff_t>(end) - 1;
        break;
      }

      case State::Fragment:
        if (c != kEof) {
          // The fragment takes all remaining input, and p = n - 1 lets the next step see kEof and
          // end the loop.
          append_encoded(*url.fragment, in.substr(static_cast<std::size_t>(p)), kFragmentSet);
          p = n - 1;
        }
        break;
    }
    // Stops after the step that saw kEof, unless that step moved p back.
    if (p >= n) break;
    ++p;
  }
  return url;
}

bool Url::is_special() const { return scheme_kind(scheme) != SchemeKind::NotSpecial; }

// Non-opaque paths are joined as '/' plus each segment, so an empty path gives "".
std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::size_t size = 0;
  for (const auto& segment : path) size += segment.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& segment : path) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

std::string Url::href() const {
  // Only a starting capacity; the 40 extra bytes leave room for what serialize_host and the port
  // add beyond host->text.
  std::size_t size = scheme.size() + 16 + username.size() + password.size() +
                     (query ? query->size() : 0) + (fragment ? fragment->size() : 0);
  if (host) size += host->text.size() + 40;
  if (has_opaque_path) {
    size += opaque_path.size();
  } else {
    for (const auto& segment : path) size += segment.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out.append(scheme);
  out.push_back(':');
  if (host) {
    out.append("//");
    // Userinfo and '@' are written only when at least one of the two is non-empty, and the ':'
    // only with a password.
    if (!username.empty() || !password.empty()) {
      out.append(username);
      if (!password.empty()) {
        out.push_back(':');
        out.append(password);
      }
      out.push_back('@');
    }
    serialize_host(*host, out);
    if (port) {
      out.push_back(':');
      append_number(out, *port);
    }
  }
  if (has_opaque_path) {
    out.append(opaque_path);
  } else {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
    if (!host && path.size() > 1 && path[0].empty()) out.append("/.");
    for (const auto& segment : path) {
      out.push_back('/');
      out.append(segment);
    }
  }
  if (query) {
    out.push_back('?');
    out.append(*query);
  }
  if (fragment) {
    out.push_back('#');
    out.append(*fragment);
  }
  return out;
}

Origin Url::origin() const {
  const SchemeKind kind = scheme_kind(scheme);
  // http, https, ws, wss and ftp get a tuple origin from scheme, host and port; file and
  // non-special schemes fall through.
  if (kind != SchemeKind::NotSpecial && kind != SchemeKind::File) {
    Origin origin;
    origin.opaque = false;
    origin.scheme = scheme;
    origin.host = host.value_or(Host{});
    origin.port = port;
    return origin;
  }
  if (scheme == "blob") {
    const auto path_url = parse(pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return path_url->origin();
    }
  }
  return Origin{};
}

std::string Url::protocol() const { return scheme + ":"; }

// Includes a non-default port, unlike hostname(), which leaves it out.
std::string Url::host_text() const {
  if (!host) return {};
  std::string out;
  serialize_host(*host, out);
  if (port) {
    out.push_back(':');
    append_number(out, *port);
  }
  return out;
}

std::string Url::hostname() const { return host ? host->serialize() : std::string(); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// An empty query gives "", not "?", and hash() treats an empty fragment the same way.
std::string Url::search() const {
  return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::string Origin::serialize() const {
  // Opaque origins serialize as "null".
  if (opaque) return "null";
  std::string out = scheme;
  out.append("://");
  serialize_host(host, out);
  if (port) {
    out.push_back(':');
    append_number(out, *port);
  }
  return out;
}

bool Origin::operator==(const Origin& other) const {
  // An opaque origin equals no origin, not even another opaque one or itself.
  if (opaque || other.opaque) return false;
  return scheme == other.scheme && host == other.host && port == other.port;
}

}  // namespace larkspire::url
