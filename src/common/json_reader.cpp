#include "common/json_reader.h"

#include <vector>

namespace larkspire::json {
namespace {

using nlohmann::json;

// Builds the document from SAX events; keeps a frame per open container.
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
    if (!frame.keys_seen.insert(key).second) document_.repeated_keys.emplace(frame.pointer, key);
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
    std::string pointer;
    std::set<std::string> keys_seen;
    std::string pending_key;
  };

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places a value in the open container (or as the root); answers where it went.
  std::pair<json*, std::string> place(json&& value) {
    if (frames_.empty()) {
      document_.value = std::move(value);
      return {&document_.value, ""};
    }
    Frame& frame = frames_.back();
    if (frame.container->is_object()) {
      json& slot = (*frame.container)[frame.pending_key];
      slot = std::move(value);
      return {&slot, frame.pointer + "/" + json_pointer_token(frame.pending_key)};
    }
    const std::string pointer = frame.pointer + "/" + std::to_string(frame.container->size());
    frame.container->push_back(std::move(value));
    return {&frame.container->back(), pointer};
  }

  bool add(json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(json&& container) {
    if (frames_.size() >= kMaxJsonDepth) return fail("nesting too deep");
    auto [slot, pointer] = place(std::move(container));
    frames_.push_back(Frame{slot, std::move(pointer), {}, {}});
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

}  // namespace

Result<JsonDocument, std::string> read_json(std::string_view text) {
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
