// Small Unicode helpers for text that pages send: trimming by the White_Space
// property, cutting by scalar values, and escaping for the shell's own HTML
// pages. Inputs are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspire::text {

bool is_valid_utf8(std::string_view bytes);
// Decodes the scalar value that starts at `pos`; returns its length in bytes,
// or 0 for an invalid or cut-off sequence (then `out` is unchanged).
std::size_t decode_scalar(std::string_view utf8, std::size_t pos, char32_t& out);
// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view utf8);
bool is_blank(std::string_view utf8);
// The first max_scalars Unicode scalar values of valid UTF-8 text.
std::string_view take_scalars(std::string_view utf8, std::size_t max_scalars);
// The text as HTML character data or a quoted attribute value: & < > " ' escaped.
std::string escape_html(std::string_view text);

}  // namespace larkspire::text
