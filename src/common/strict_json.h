// JSON reading for untrusted input: duplicate keys and deep nesting are errors,
// not silently resolved; invalid UTF-8 is refused by the parser.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace larkspire::json {

// Errors read "duplicate field `title`", "nesting too deep", or the parser's text.
Result<nlohmann::json, std::string> parse_strict(std::string_view text);

// "string", "integer `5`", "null"...: how a value is named in argument errors.
std::string describe(const nlohmann::json& value);

}  // namespace larkspire::json
