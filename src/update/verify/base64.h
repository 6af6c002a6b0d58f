// Standard base64 (RFC 4648, section 4) with canonical padding, strict: no white
// space, no missing or extra "=", no stray bits in the last symbol.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkspire::update {

// Errors read "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid last symbol {byte}, offset {offset}." or "Invalid padding"; a symbol is written
// as its byte value in decimal, so that bytes that are not printable show unambiguously.
Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

}  // namespace larkspire::update
