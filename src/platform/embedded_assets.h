// The files compiled into the shell: the connection page (Brotli-compressed,
// served through the local page scheme), the page scripts, the crash and failure
// pages and the high-contrast style sheets.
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

// The document (with its script and style sheet inline) and the logo.
const std::vector<Asset>& connection_page();
// The Content-Security-Policy sources ('sha256-...') of the document's inline
// script and style sheet, computed when the assets are embedded.
extern const char* const kScriptSourceHash;
extern const char* const kStyleSourceHash;

std::string_view ipc_script();
// Runs in the shell's own script world: the only path from a page to the IPC channel.
std::string_view ipc_world_script();
// Also in the shell's script world: reports the first focused text field of a document.
std::string_view typing_world_script();
// Also in the shell's script world: Ctrl+Home and Ctrl+End outside text fields.
std::string_view keys_world_script();
// Also in the shell's script world: reports the `accept` attribute of an activated file input.
std::string_view file_input_world_script();
std::string_view services_script();
std::string_view bridge_script();
// The page shown when the page's process keeps crashing, with {{REASON}} and {{RELOAD_URL}} to fill in.
std::string_view crash_page_template();
// The page shown when a portal page fails to load, with {{TITLE}}, {{EXPLANATION}}, {{ADDRESS}}
// and {{RETRY_URL}} to fill in.
std::string_view failure_page_template();

// The user style sheet that gives the shell's own pages (connection, failure and
// crash pages) a high-contrast look: black on white, and white on black for the
// inverse theme. Every rule is !important, so it wins over the pages' own styles.
std::string_view high_contrast_style_sheet();
std::string_view high_contrast_inverse_style_sheet();
// The sheet for the desktop's GTK theme name: "HighContrast" or "HighContrastInverse";
// nothing (an empty view) for any other theme.
std::string_view high_contrast_style_sheet_for_theme(std::string_view gtk_theme_name);

// The asset for a request path ("/" is the document), or nothing.
const Asset* find_asset(std::string_view path);
// The uncompressed bytes, or nothing when the data is corrupt.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace larkspire::assets
