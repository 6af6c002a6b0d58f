// Reading JSON from the network: the document plus the keys that repeat inside an
// object, so that decoding can refuse a repeated field; nesting is bounded.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace larkspire::json {

inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonDocument {
  nlohmann::json value;

  // Every container of the document, the root first, as its parent's index and
  // its reference token there (the key, unescaped, or the array index).
  struct Container {
    std::size_t parent;
    std::string token;
  };
  std::vector<Container> containers;
  // (container index, key) for each repetition of a key inside one object, in document order.
  std::vector<std::pair<std::size_t, std::string>> repeated_keys;

  // Whether `key` repeats in the object at `object_pointer` (a JSON pointer, "" for the root).
  // No pointer text is built while reading; this compares tokens from the end.
  bool key_repeats(std::string_view object_pointer, std::string_view key) const;
  // The JSON pointer of a container, built when asked.
  std::string pointer_of(std::size_t container) const;
};

// Fails with the parser's text (syntax, invalid UTF-8, numbers out of range) or
// "nesting too deep"; never throws.
Result<JsonDocument, std::string> read_json(std::string_view text);

// Escapes a key for use as one JSON pointer reference token.
std::string json_pointer_token(std::string_view key);

// "a string", "an object", "the number 5"...: how a value is named in decoding errors.
std::string describe_json(const nlohmann::json& value);

}  // namespace larkspire::json
