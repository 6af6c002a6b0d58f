// Reading JSON from the network: the document plus the keys that repeat inside an
// object, so that decoding can refuse a repeated field; nesting is bounded.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace larkspire::json {

inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonDocument {
  nlohmann::json value;
  // (JSON pointer of the object, key) for every key seen more than once in that object.
  std::set<std::pair<std::string, std::string>> repeated_keys;

  bool key_repeats(std::string_view object_pointer, std::string_view key) const {
    return repeated_keys.contains({std::string(object_pointer), std::string(key)});
  }
};

// Fails with the parser's text (syntax, invalid UTF-8, numbers out of range) or
// "nesting too deep"; never throws.
Result<JsonDocument, std::string> read_json(std::string_view text);

// Escapes a key for use as one JSON pointer reference token.
std::string json_pointer_token(std::string_view key);

// "a string", "an object", "the number 5"...: how a value is named in decoding errors.
std::string describe_json(const nlohmann::json& value);

}  // namespace larkspire::json
