/*
 * Looks up embedded assets by request path, picks a high-contrast sheet by exact GTK theme name,
 * and inflates Brotli data into a buffer sized by the recorded uncompressed size.
 */
#include "platform/embedded_assets.h"

#include <brotli/decode.h>

namespace larkspire::assets {

const Asset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const Asset& asset : connection_page()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string_view high_contrast_style_sheet_for_theme(std::string_view gtk_theme_name) {
  if (gtk_theme_name == "HighContrast") return high_contrast_style_sheet();
  if (gtk_theme_name == "HighContrastInverse") return high_contrast_inverse_style_sheet();
  return {};
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded_size = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // Output that does not fill exactly asset.size bytes is treated as corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
  return out;
}

}  // namespace larkspire::assets
