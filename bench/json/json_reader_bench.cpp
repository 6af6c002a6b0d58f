// Prints how long the strict JSON reader takes over growing inputs of the shapes
// that page commands and update feeds can take, so that linear time shows as a
// flat ns/byte column. Usage: json-reader-bench [max MiB, default 16] [min MiB, default 1/4]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace {

using Generator = std::function<std::string(std::size_t)>;

// One long key over an array of many small elements: the shape of a 1 MiB
// command body that used to freeze the window.
std::string long_key_many_elements(std::size_t size) {
  std::string text = "{\"payload\":{\"" + std::string(size / 2, 'k') + "\":[";
  while (text.size() < size) text += "{\"a\":1},";
  text.back() = ']';
  return text + "}}";
}

// Many objects that each repeat a key, deep under a long key.
std::string repeated_keys_under_long_key(std::size_t size) {
  std::string text = "{\"" + std::string(size / 2, 'r') + "\":[";
  while (text.size() < size) text += "{\"t\":1,\"t\":2},";
  text.back() = ']';
  return text + "}";
}

// A flat object with many distinct keys (a feed's platform table, at scale).
std::string wide_object(std::size_t size) {
  std::string text = "{";
  for (std::size_t i = 0; text.size() < size; ++i) text += "\"key-" + std::to_string(i) + "\":\"value\",";
  text.back() = '}';
  return text;
}

// Nested arrays of numbers, 100 deep.
std::string nested_arrays(std::size_t size) {
  std::string inner;
  while (inner.size() < size) inner += "12345,";
  inner.pop_back();
  return std::string(100, '[') + inner + std::string(100, ']');
}

double seconds_for(const std::string& text, bool& repeated) {
  int runs = text.size() < (4u << 20) ? 3 : 1;
  double best = 1e9;
  while (runs-- > 0) {
    const auto start = std::chrono::steady_clock::now();
    const auto document = larkspire::json::read_json(text);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!document) {
      std::fprintf(stderr, "input refused: %s\n", document.error().c_str());
      std::exit(1);
    }
    repeated = !document->repeated_keys.empty();
    if (took < best) best = took;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double max_mib = argc > 1 ? std::atof(argv[1]) : 16;
  const double min_mib = argc > 2 ? std::atof(argv[2]) : 0.25;
  const std::vector<std::pair<const char*, Generator>> shapes = {
      {"long key, many elements", long_key_many_elements},
      {"repeated keys under a long key", repeated_keys_under_long_key},
      {"wide object", wide_object},
      {"nested arrays", nested_arrays},
  };
  std::printf("%-32s %9s %11s %9s  %s\n", "shape", "MiB", "ms", "ns/byte", "repeated keys");
  for (const auto& [name, generate] : shapes) {
    for (double mib = min_mib; mib <= max_mib; mib *= 4) {
      const std::string text = generate(static_cast<std::size_t>(mib * (1 << 20)));
      bool repeated = false;
      const double seconds = seconds_for(text, repeated);
      std::printf("%-32s %9.2f %11.1f %9.1f  %s\n", name, text.size() / double(1 << 20), seconds * 1e3,
                  seconds * 1e9 / static_cast<double>(text.size()), repeated ? "yes" : "no");
      std::fflush(stdout);
    }
  }
  return 0;
}
