/*
 * Every helper that reads scalars shares decode_one. It returns 0 for overlong forms, surrogates,
 * values above U+10FFFF, bad continuation bytes and cut-off sequences. Validation, trimming and
 * counting walk the text one scalar at a time with it. escape_html works byte by byte and needs no
 * decoding.
 */
#include "common/unicode_text.h"

#include <cstdint>

namespace larkspire::text {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one scalar at `pos`; returns its length in bytes, 0 for an invalid sequence.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) {
  // Bytes are read without a bounds check, so the caller must ensure pos < s.size(); decode_scalar
  // checks this.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  // For example, a lead byte of 0xE2 matches 1110xxxx, which gives length 3 and a starting value
  // of 0x02. Each continuation byte then adds 6 bits.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80, so it returns 0.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

}  // namespace

std::size_t decode_scalar(std::string_view utf8, std::size_t pos, char32_t& out) {
  if (pos >= utf8.size()) return 0;
  return decode_one(utf8, pos, out);
}

bool is_valid_utf8(std::string_view bytes) {
  char32_t c;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = decode_one(bytes, pos, c);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  char32_t c;
  while (begin < utf8.size()) {
    const std::size_t length = decode_one(utf8, begin, c);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = utf8.size();
  // The loop backs up over 10xxxxxx bytes but never past begin. If the decoded length does not end
  // exactly at end, the tail is invalid and trimming stops there.
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = decode_one(utf8, start, c);
    if (length != end - start || !is_white_space(c)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

std::string_view take_scalars(std::string_view utf8, std::size_t max_scalars) {
  std::size_t pos = 0;
  char32_t c;
  for (std::size_t count = 0; count < max_scalars && pos < utf8.size(); ++count) {
    const std::size_t length = decode_one(utf8, pos, c);
    // An invalid byte counts as one scalar and advances one byte, so the loop always progresses.
    // For example, "\xFFab" with max_scalars 2 gives "\xFFa".
    pos += length == 0 ? 1 : length;
  }
  return utf8.substr(0, pos);
}

std::string escape_html(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Bytes of multi-byte UTF-8 are never ASCII, so they pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace larkspire::text
