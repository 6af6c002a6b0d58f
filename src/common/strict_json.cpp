#include "common/strict_json.h"

#include <set>
#include <vector>

namespace larkspire::json {
namespace {

using nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but remembers the keys of
// every open object so that a repeated key can be reported.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  json result;
  std::string error;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool value) override { return put(json(value)); }
  bool number_integer(number_integer_t value) override { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
  bool string(string_t& value) override { return put(json(std::move(value))); }
  bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = stack_.back();
    if (!frame.keys.insert(name).second) {
      error = "duplicate field `" + name + "`";
      return false;
    }
    frame.pending_key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  struct Frame {
    json value;
    std::set<std::string> keys;
    std::string pending_key;
  };
  std::vector<Frame> stack_;

  bool put(json value) {
    if (stack_.empty()) {
      result = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.is_object()) {
      frame.value[frame.pending_key] = std::move(value);
    } else {
      frame.value.push_back(std::move(value));
    }
    return true;
  }
  bool open(json container) {
    if (stack_.size() >= kMaxDepth) {
      error = "nesting too deep";
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}, {}});
    return true;
  }
  bool close() {
    json value = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(value));
  }
};

}  // namespace

Result<nlohmann::json, std::string> parse_strict(std::string_view text) {
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return unexpected(std::string(ex.what()));
  }
  if (!ok) return unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.result);
}

std::string describe(const nlohmann::json& value) {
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
