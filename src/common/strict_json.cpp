/*
 * Parses text with read_json and refuses the whole document when any object repeats a key, naming
 * the first repetition in document order. describe names a value's kind for argument errors, and
 * it tells integers from floating point.
 */
#include "common/strict_json.h"

#include "common/json_reader.h"

namespace larkspire::json {

Result<nlohmann::json, std::string> parse_strict(std::string_view text) {
  auto document = read_json(text);
  if (!document) return unexpected(std::move(document).error());
  // For example, {"a":1,"a":2} fails with "duplicate field `a`". Later repetitions are not
  // reported.
  if (!document->repeated_keys.empty()) {
    return unexpected("duplicate field `" + document->repeated_keys.front().second + "`");
  }
  return std::move(document->value);
}

std::string describe(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace larkspire::json
