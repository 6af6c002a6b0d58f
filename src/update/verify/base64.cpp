/*
 * Decodes and encodes standard base64 with one alphabet string and a 256-entry reverse table built
 * from it at compile time. Decoding checks the whole text first (symbols, where the padding sits
 * and how much there is, stray bits) and only then converts, so malformed input yields an error
 * message and never partial output.
 */
#include "update/verify/base64.h"

#include <array>

namespace larkspire::update {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Valid indices run 0 to 63, so 0xFF cannot be confused with one; '=' also maps to it, which is
// why decoding tests for '=' before looking it up.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = make_decode_table();

std::string symbol_error(std::string_view what, std::uint8_t byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::size_t data_symbols = 0;
  std::size_t first_padding = text.size();
  // Counts data symbols and remembers the first '='; any data symbol after it returns an error, so
  // padding can only trail.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte == '=') {
      if (first_padding == text.size()) first_padding = i;
      continue;
    }
    if (kDecodeTable[byte] == kNotInAlphabet) return unexpected(symbol_error("Invalid symbol", byte, i));
    // Data after padding: the padding is the misplaced symbol.
    if (first_padding != text.size()) return unexpected(symbol_error("Invalid symbol", '=', first_padding));
    ++data_symbols;
  }

  const std::size_t tail = data_symbols % 4;
  // A lone final symbol carries 6 bits, less than one byte, so a remainder of 1 is never valid.
  if (tail == 1) return unexpected("Invalid input length: " + std::to_string(text.size()));
  // Every character that is not data is '=' here, because other bytes outside the alphabet already
  // returned; e.g. "QQ" has remainder 2 and must be followed by exactly two pads.
  const std::size_t padding = text.size() - data_symbols;
  if (padding != (4 - tail) % 4) return unexpected(std::string("Invalid padding"));

  if (tail != 0) {
    const std::size_t last = data_symbols - 1;
    const std::uint8_t value = kDecodeTable[static_cast<std::uint8_t>(text[last])];
    // Two final symbols hold 12 bits of which 8 form a byte, leaving the low 4 bits of the last
    // symbol (0x0F); three hold 18 with 16 used, leaving 2 (0x03). Requiring zeros there gives
    // each byte string exactly one accepted text.
    const std::uint8_t unused_bits = tail == 2 ? 0x0F : 0x03;
    if ((value & unused_bits) != 0) {
      return unexpected(symbol_error("Invalid last symbol", static_cast<std::uint8_t>(text[last]), last));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(data_symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  // Shifts in 6 bits per symbol and emits a byte whenever 8 are pending; bits that leave the top
  // of the accumulator were already emitted.
  for (std::size_t i = 0; i < data_symbols; ++i) {
    accumulator = (accumulator << 6) | kDecodeTable[static_cast<std::uint8_t>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full 3-byte group becomes four 6-bit symbols, highest bits first.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols plus "==", e.g. 'A' (65) gives "QQ=="; two leftover bytes
  // give three symbols plus "=".
  if (rest == 1) {
    const std::uint32_t group = bytes[i] << 16;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace larkspire::update
