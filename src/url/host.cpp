// Hosts: domain to ASCII through ICU's UTS #46, IPv4 and IPv6 addresses,
// opaque hosts, and their serialisation.
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "common/shared_library.h"
#include "url/url_internal.h"

namespace larkspire::url {
namespace detail {

// Checks eight bytes per step. Each 64-bit word is copied with memcpy, so no alignment is needed,
// and it fails as soon as any byte has its top bit set. The last 0 to 7 bytes are OR-ed together
// and tested once. Empty input counts as ASCII.
bool is_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  unsigned char acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return acc < 0x80;
}

// Accepts only bytes 0x20 through 0x7F, so tab, CR and LF fail as well as every non-ASCII byte.
// prepare_input in url.cpp relies on this to skip both UTF-8 repair and tab removal.
bool is_printable_ascii(std::string_view bytes) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // High bit set: a byte >= 0x80, or (through the borrow) a byte < 0x20.
    if ((word | ((word - kSpaces) & ~word)) & kHigh) return false;
    p += 8;
    n -= 8;
  }
  // The last 0 to 7 bytes are checked one at a time against the same range as the word test.
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (byte < 0x20 || byte >= 0x80) return false;
  }
  return true;
}

namespace {

// U+FFFD in UTF-8. One copy is written for each ill-formed subsequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step of the Encoding Standard's UTF-8 decoder from `i`: the length of a
// well-formed sequence starting there, or 0 together with the number of bytes
// that form the ill-formed subsequence (at least 1) in `bad_length`.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& bad_length) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t needed;
  unsigned char lower = 0x80, upper = 0xBF;
  // ASCII returns at once and leaves bad_length untouched.
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms. Lone continuation
  // bytes (0x80 to 0xBF) and 0xF5 to 0xFF fall to the else branch with bad_length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // The narrowed range on the first continuation byte refuses overlong forms (E0, F0), UTF-16
    // surrogates (ED) and code points above U+10FFFF (F4). For example, E0 80 fails at the 80 with
    // bad_length 1.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
  } else {
    bad_length = 1;
    return 0;
  }
  // For "\xE2\x82" at the end of the input, the loop reaches at = i + 2, past the end, and reports
  // bad_length 2. The truncated sequence therefore becomes a single replacement.
  for (std::size_t seen = 0; seen < needed; ++seen) {
    const std::size_t at = i + 1 + seen;
    if (at >= s.size()) {
      bad_length = at - i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < lower || b > upper) {
      bad_length = at - i;  // the offending byte starts over
      return 0;
    }
    // Only the first continuation byte has a narrowed range; later ones take the full 0x80 to
    // 0xBF.
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes skip the decoder step. Empty input is valid.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Returns `input` itself when it is already valid, otherwise a view of `scratch`, which the caller
// must keep alive and unchanged while using the result. Example: "a\xE2\x82b" copies 'a', then
// finds E2 82 followed by 'b', which is out of range (bad_length 2). It appends one U+FFFD and
// resumes at 'b'.
std::string_view repair_utf8(std::string_view input, std::string& scratch) {
  if (is_ascii(input) || is_valid_utf8(input)) return input;
  scratch.clear();
  // Only a starting size: each replacement is 3 bytes and may stand for a single input byte, so
  // the output can outgrow the input.
  scratch.reserve(input.size() + 8);
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(input, i, bad);
    if (len > 0) {
      scratch.append(input.data() + i, len);
      i += len;
    } else {
      scratch.append(kReplacement);
      i += bad;
    }
  }
  return scratch;
}

// Appends to `out` without clearing it. A '%' is decoded only when two hex digits follow it: "%41"
// gives 'A', while "%4" and "%zz" are copied unchanged. Decoded bytes can take any value,
// including bytes that are not UTF-8.
void percent_decode(std::string_view input, std::string& out) {
  out.reserve(out.size() + input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

namespace {

// --- IPv4 -------------------------------------------------------------------

// The IPv4 number parser. Values saturate above 2^32, which is enough for the
// range checks that follow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // Empty parts are refused here, so "1..2" fails in parse_ipv4.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hex, and a leading '0' selects octal. "0x1F" is 31 and "010" is 8; "09"
  // fails because 9 is not an octal digit. A lone "0" stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix such as "0x" means zero.
  if (input.empty()) return 0;
  // Clamping to 2^33 keeps value * radix + digit from overflowing. Any clamped value still exceeds
  // every limit parse_ipv4 checks, the largest being 2^32.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Decides whether the host goes to the IPv4 parser. After one trailing dot is dropped, the last
// label must be all decimal digits, or "0x" followed by hex digits. "example.com." gives false,
// while "a.1" and "a.0x" give true. "." gives false because its last label is empty.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex_digit(c)) return false;
    }
    return true;
  }
  return false;
}

// Drops one trailing dot, then reads at most four dot-separated numbers. All but the last must be
// at most 255, and the last fills the remaining bytes, so its limit is 2^(8*(5-count)).
// "192.168.1" has count 3 and limit 2^16, giving 192<<24 + 168<<16 + 1, that is 192.168.0.1.
// "0x7f.1" gives 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before parsing, so a fifth part fails even if it is empty.
    if (count == 4) return std::nullopt;  // more than four parts
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// --- IPv6 -------------------------------------------------------------------

bool parse_ipv6(std::string_view input, std::uint16_t (&address)[8]) {
  // Follows the URL Standard's IPv6 parser. `compress` records the piece index where "::" stood,
  // and the pieces after it are moved to the end at the close. On failure, `address` may hold
  // partial pieces.
  for (auto& piece : address) piece = 0;
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto c_at = [&](std::size_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading ':' is allowed only as "::", which sets compress to 1.
  if (c_at(p) == ':') {
    if (c_at(p + 1) != ':') return false;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c_at(p) != -1) {
    // A ninth piece would overflow `address`, so "1:2:3:4:5:6:7:8:9" stops here.
    if (piece_index == 8) return false;
    if (c_at(p) == ':') {
      // A second "::" fails.
      if (compress != -1) return false;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are taken; a fifth reaches the final else below and fails.
    while (length < 4 && is_ascii_hex_digit(c_at(p))) {
      value = value * 0x10 + hex_value(c_at(p));
      ++p;
      ++length;
    }
    // A dot after the digits means they began an embedded IPv4 address. p steps back over them and
    // they are re-read as decimal. The address needs two free pieces, hence piece_index at most 6.
    if (c_at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (c_at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c_at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(c_at(p))) return false;
        while (is_ascii_digit(c_at(p))) {
          const int number = c_at(p) - '0';
          // Leading zeros are refused: "01" fails, while "0" alone is accepted.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (c_at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", fails.
      if (c_at(p) == -1) return false;
    } else if (c_at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Example "1::2": 1 sits at index 0 and 2 at index 2, with compress 2 and piece_index 3. swaps
  // is 1, so address[7] and address[2] trade places, giving 1:0:0:0:0:0:0:2. Without "::", exactly
  // eight pieces are needed.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

// Appends to `out`. Pieces are printed in lower-case hex without leading zeros.
void serialize_ipv6(const std::uint16_t (&address)[8], std::string& out) {
  // The compressed piece: the first longest run of two or more zero pieces.
  int longest_index = -1, longest_size = 1, found_index = -1, found_size = 0;
  // longest_size starts at 1, so a single zero piece is never compressed. The strict > keeps the
  // first of two equally long runs.
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index = -1;
      found_size = 0;
    } else {
      if (found_index == -1) found_index = i;
      ++found_size;
    }
  }
  // A run still open at index 7 is compared here, since the loop closes runs only at a non-zero
  // piece.
  const int compress = found_size > longest_size ? found_index : longest_index;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // At index 0 the run prints "::". Elsewhere the previous piece already ended in ':', so one
    // more is enough, and ignore0 then skips the rest of the run. [1,0,0,0,0,0,0,0] prints "1::".
    if (compress == i) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char hex[4];
    int len = 0;
    unsigned v = address[i];
    // Digits are produced low nibble first and written back in reverse.
    do {
      hex[len++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out.push_back(hex[--len]);
    if (i != 7) out.push_back(':');
  }
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 0xFF;
    if (octet >= 100) out.push_back(static_cast<char>('0' + octet / 100));
    if (octet >= 10) out.push_back(static_cast<char>('0' + octet / 10 % 10));
    out.push_back(static_cast<char>('0' + octet % 10));
    if (shift != 0) out.push_back('.');
  }
}

// --- Domain to ASCII ------------------------------------------------------------

// ICU, with its 30 MB data library, is loaded by the first non-ASCII domain rather
// than when the process starts: most URLs are ASCII, and programs that parse none
// (the signature check) should not pay for loading it.
struct IdnaLibrary {
  // Each pointer is typed after ICU's own declaration, so every resolved symbol is called with the
  // prototype from the headers.
  decltype(&::uidna_openUTS46) open_uts46;
  decltype(&::uidna_nameToASCII_UTF8) name_to_ascii_utf8;
  decltype(&::uidna_close) close;
};

// ICU's C functions carry its major version in their exported names
// (uidna_close_72): the header's renaming macro spells them.
#define LARKSPIRE_ICU_TEXT(name) #name
// Two levels are needed so that the argument is macro-expanded to its versioned name before #
// turns it into a string. Stringising directly would give the plain name.
#define LARKSPIRE_ICU_SYMBOL(name) LARKSPIRE_ICU_TEXT(name)

// ICU's functions, or null when the library cannot be loaded.
const IdnaLibrary* idna_library() {
  // The function-local static runs the loader once, even when several threads call at the same
  // time. A failed load is kept too, so later calls return null without trying again. The file
  // name uses the same ICU version as the headers.
  static const std::optional<IdnaLibrary> loaded = []() -> std::optional<IdnaLibrary> {
    // The handle stays open for the life of the process, like a linked library.
    void* library = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    IdnaLibrary f{};
    // && stops at the first symbol that does not resolve, and any missing symbol disables the
    // whole library.
    const bool complete =
        resolve_symbol(library, LARKSPIRE_ICU_SYMBOL(uidna_openUTS46), f.open_uts46) &&
        resolve_symbol(library, LARKSPIRE_ICU_SYMBOL(uidna_nameToASCII_UTF8), f.name_to_ascii_utf8) &&
        resolve_symbol(library, LARKSPIRE_ICU_SYMBOL(uidna_close), f.close);
    if (!complete) return std::nullopt;
    return f;
  }();
  return loaded ? &*loaded : nullptr;
}

#undef LARKSPIRE_ICU_SYMBOL
#undef LARKSPIRE_ICU_TEXT

// Closes through the loaded ICU. unique_ptr never calls its deleter for a null pointer, so the
// null `icu` stored on failure is never used.
struct IdnaCloser {
  const IdnaLibrary* icu;
  void operator()(UIDNA* idna) const { icu->close(idna); }
};

// The UTS #46 processor with the URL Standard's flags, shared by all threads
// (ICU's UIDNA is immutable once opened). Null when ICU cannot open it.
const UIDNA* uts46() {
  // Opened once. A failure to load or to open leaves a null handle for the rest of the process.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    const IdnaLibrary* icu = idna_library();
    if (icu == nullptr) return std::unique_ptr<UIDNA, IdnaCloser>(nullptr, IdnaCloser{nullptr});
    UErrorCode status = U_ZERO_ERROR;
    // No UIDNA_USE_STD3_RULES and no hyphen or length checks: the standard
    // calls ToASCII with UseSTD3ASCIIRules, CheckHyphens and VerifyDnsLength
    // all false.
    UIDNA* idna = icu->open_uts46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) idna = nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(idna, IdnaCloser{icu});
  }();
  return instance.get();
}

// Errors that ICU reports but the standard's flags turn off: CheckHyphens and
// VerifyDnsLength are false.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Unicode ToASCII for a non-ASCII domain (valid UTF-8).
std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // The size cap keeps domain.size() * 2 + 16 and the int32_t casts below within range.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  // A first guess at the output size. On U_BUFFER_OVERFLOW_ERROR, ICU returns the length it needs,
  // and the buffer is resized to that plus one for a second and final try.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        idna_library()->name_to_ascii_utf8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Any error bit left after masking off the ignored ones fails the domain, for example a Bidi
    // or ContextJ violation.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    // ICU wrote `length` bytes; the rest of the buffer is dropped.
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Built at compile time, so the ASCII path below checks each byte with a table lookup.
constexpr std::array<bool, 256> kForbiddenDomainCodePoints = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = is_forbidden_domain_code_point(static_cast<unsigned char>(b));
  return table;
}();

// The domain parser with beStrict false. `domain` is valid UTF-8.
std::optional<std::string> parse_domain(std::string_view domain) {
  // Empty domains fail.
  if (domain.empty()) return std::nullopt;
  if (is_ascii(domain)) {
    // ASCII input is only lower-cased, whatever ToASCII would say of it.
    std::string result(domain.size(), '\0');
    bool forbidden = false;
    // The loop scans every byte even after a forbidden one, so it has no early exit; the
    // lower-cased result is discarded in that case.
    for (std::size_t i = 0; i < domain.size(); ++i) {
      const auto byte = static_cast<unsigned char>(domain[i]);
      forbidden |= kForbiddenDomainCodePoints[byte];
      result[i] = ascii_lower(domain[i]);
    }
    if (forbidden) return std::nullopt;
    return result;
  }
  auto result = unicode_to_ascii(domain);
  // An empty ToASCII result fails, just as an ICU error does.
  if (!result || result->empty()) return std::nullopt;
  // Forbidden code points are checked on ICU's output, which is the text the host keeps.
  for (char c : *result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace

// Returns nothing on failure. Bracketed input is parsed as IPv6 whatever `is_opaque` says. Opaque
// hosts are only checked and percent-encoded. Other hosts are percent-decoded, mapped to ASCII and
// then classed as IPv4 or domain.
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails here, and "[]" fails in parse_ipv6, which needs eight pieces or a "::".
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    if (!parse_ipv6(input.substr(1, input.size() - 2), host.ipv6)) return std::nullopt;
    host.kind = Host::Kind::Ipv6;
    return host;
  }
  // Empty opaque input becomes an Empty host. Non-empty text keeps its bytes, except those in
  // kC0ControlSet, which are percent-encoded.
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (input.empty()) {
      host.kind = Host::Kind::Empty;
      return host;
    }
    host.kind = Host::Kind::Opaque;
    append_encoded(host.text, input, kC0ControlSet);
    return host;
  }
  // Non-opaque hosts must not be empty.
  if (input.empty()) return std::nullopt;
  std::string decoded;
  std::string_view domain = input;
  // Decoding happens only when a '%' is present. `domain` then views `decoded`, which must live
  // until parse_domain returns.
  if (input.find('%') != std::string_view::npos) {
    percent_decode(input, decoded);
    domain = decoded;
    // Bytes that are not UTF-8 decode to U+FFFD, which the domain parser refuses.
    if (!is_ascii(domain) && !is_valid_utf8(domain)) return std::nullopt;
  }
  auto ascii = parse_domain(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    host.kind = Host::Kind::Ipv4;
    host.ipv4 = *ipv4;
    return host;
  }
  host.kind = Host::Kind::Domain;
  host.text = std::move(*ascii);
  return host;
}

// Appends to `out`; Empty hosts add nothing.
void serialize_host(const Host& host, std::string& out) {
  switch (host.kind) {
    case Host::Kind::Ipv4:
      serialize_ipv4(host.ipv4, out);
      break;
    case Host::Kind::Ipv6:
      out.push_back('[');
      serialize_ipv6(host.ipv6, out);
      out.push_back(']');
      break;
    case Host::Kind::Domain:
    case Host::Kind::Opaque:
      out.append(host.text);
      break;
    case Host::Kind::Empty:
      break;
  }
}

}  // namespace detail

std::string Host::serialize() const {
  std::string out;
  detail::serialize_host(*this, out);
  return out;
}

// Only the field that belongs to the kind is compared; the others are ignored.
bool Host::operator==(const Host& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Ipv4:
      return ipv4 == other.ipv4;
    case Kind::Ipv6:
      return std::equal(std::begin(ipv6), std::end(ipv6), std::begin(other.ipv6));
    case Kind::Domain:
    case Kind::Opaque:
      return text == other.text;
    case Kind::Empty:
      return true;
  }
  return false;
}

// Invalid UTF-8 fails here rather than being repaired, since parse_domain expects valid UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (!detail::is_valid_utf8(domain)) return std::nullopt;
  return detail::parse_domain(domain);
}

}  // namespace larkspire::url
