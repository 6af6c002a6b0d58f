// Shared by the libFuzzer targets: one input split into several fields.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace larkspire::fuzz {

// Splits at 0x00 bytes into exactly `count` parts (the last takes the rest; missing ones are empty).
inline std::vector<std::string_view> split(std::string_view data, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t at = data.find('\0');
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + 1);
  }
  parts.push_back(data);
  parts.resize(count);
  return parts;
}

}  // namespace larkspire::fuzz
