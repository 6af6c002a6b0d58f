// The files compiled into the shell: the connection page (Brotli-compressed,
// served through the local page scheme) and the page scripts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::assets {

struct Asset {
  std::string_view path;       // "/index.html", "/assets/index-XXXXXXXX.js"
  std::string_view mime_type;
  std::basic_string_view<unsigned char> brotli;  // compressed bytes
  std::size_t size;            // uncompressed size
};

const std::vector<Asset>& connection_page();
extern const char* const kScriptSourceHash;

std::string_view ipc_script();
std::string_view services_script();
std::string_view bridge_script();

// The asset for a request path ("/" is the document), or nothing.
const Asset* find_asset(std::string_view path);
// The uncompressed bytes, or nothing when the data is corrupt.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace larkspire::assets
