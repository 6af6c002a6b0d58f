#include "common/json_reader.h"

#include <set>
#include <vector>

namespace larkspire::json {
namespace {

using nlohmann::json;

// Builds the document from SAX events; keeps a frame per open container. No
// pointer text is made here: a frame knows its container's index in the
// document's container list, so the work stays linear in the input.
class DocumentBuilder : public nlohmann::json_sax<json> {
 public:
  explicit DocumentBuilder(JsonDocument& document) : document_(document) {}

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool value) override { return add(json(value)); }
  bool number_integer(number_integer_t value) override { return add(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
  bool string(string_t& value) override { return add(json(std::move(value))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    if (!frame.keys_seen.insert(key).second) document_.repeated_keys.emplace_back(frame.container_index, key);
    frame.pending_key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    json* container;
    std::size_t container_index;
    std::set<std::string> keys_seen;
    std::string pending_key;
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places a value in the open container (or as the root); answers where it
  // went and its reference token there.
  std::pair<json*, std::string> place(json&& value, bool want_token) {
    if (frames_.empty()) {
      document_.value = std::move(value);
      return {&document_.value, ""};
    }
    Frame& frame = frames_.back();
    if (frame.container->is_object()) {
      json& slot = (*frame.container)[frame.pending_key];
      slot = std::move(value);
      return {&slot, want_token ? frame.pending_key : std::string()};
    }
    std::string token = want_token ? std::to_string(frame.container->size()) : std::string();
    frame.container->push_back(std::move(value));
    return {&frame.container->back(), std::move(token)};
  }

  bool add(json&& value) {
    place(std::move(value), false);
    return true;
  }

  bool open(json&& container) {
    if (frames_.size() >= kMaxJsonDepth) return fail("nesting too deep");
    const std::size_t parent = frames_.empty() ? 0 : frames_.back().container_index;
    auto [slot, token] = place(std::move(container), true);
    document_.containers.push_back(JsonDocument::Container{parent, std::move(token)});
    frames_.push_back(Frame{slot, document_.containers.size() - 1, {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  JsonDocument& document_;
  std::vector<Frame> frames_;
  std::string error_;
};

// Whether the pointer ends with `token` as one reference token; consumes it.
bool take_last_token(std::string_view& pointer, std::string_view token) {
  const std::size_t slash = pointer.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view last = pointer.substr(slash + 1);
  // An escaped token is never shorter than the raw one: skip the escaping when it cannot match.
  if (token.size() > last.size() || json_pointer_token(token) != last) return false;
  pointer = pointer.substr(0, slash);
  return true;
}

}  // namespace

Result<JsonDocument, std::string> read_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would accept
  // whatever follows it; raw NUL is never valid JSON text.
  if (text.find('\0') != std::string_view::npos) return unexpected(std::string("a NUL character is not JSON"));
  JsonDocument document;
  DocumentBuilder builder(document);
  try {
    const bool complete = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                          /*strict=*/true, /*ignore_comments=*/false);
    if (!complete) {
      return unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
  } catch (const std::exception& error) {
    return unexpected(std::string(error.what()));
  }
  return document;
}

bool JsonDocument::key_repeats(std::string_view object_pointer, std::string_view key) const {
  for (const auto& [container, repeated] : repeated_keys) {
    if (repeated != key) continue;
    std::string_view pointer = object_pointer;
    std::size_t at = container;
    bool matches = true;
    while (at != 0 && matches) {
      matches = take_last_token(pointer, containers[at].token);
      at = containers[at].parent;
    }
    if (matches && pointer.empty()) return true;
  }
  return false;
}

std::string JsonDocument::pointer_of(std::size_t container) const {
  std::vector<std::size_t> chain;
  for (std::size_t at = container; at != 0; at = containers[at].parent) chain.push_back(at);
  std::string pointer;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    pointer += '/';
    pointer += json_pointer_token(containers[*it].token);
  }
  return pointer;
}

std::string json_pointer_token(std::string_view key) {
  std::string token;
  token.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("the boolean ") + (value.get<bool>() ? "true" : "false");
    case json::value_t::string: return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "the number " + value.dump();
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    default: return "a value of another kind";
  }
}

}  // namespace larkspire::json
