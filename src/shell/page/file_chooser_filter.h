// Which files the file chooser offers for a page's <input type=file accept=...>.
// The engine passes on only the MIME types of `accept`; its extensions (".pdf")
// come from the attribute itself, which the shell's script world reports when
// the input is activated.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::shell {

inline constexpr std::string_view ALL_FILES_FILTER_NAME = "Все файлы";

struct FileFilterRules {
  std::vector<std::string> mime_types;  // "application/pdf", "image/*"
  std::vector<std::string> suffixes;    // "pdf", "tar.gz": without the dot, lower case
  bool empty() const { return mime_types.empty() && suffixes.empty(); }
  bool operator==(const FileFilterRules&) const = default;
};

// Reads an `accept` attribute: comma-separated MIME types and extensions.
// Tokens of neither form are left out.
FileFilterRules read_accept_attribute(std::string_view accept);

// The chooser's filter: the engine's MIME types, with the extensions of the
// reported `accept` attribute when that attribute belongs to this request (every
// MIME type the engine gave is in it). Empty: offer all files only.
FileFilterRules chooser_filter(std::span<const std::string> engine_mime_types,
                               const std::optional<std::string>& reported_accept);

// The filter's name as the chooser shows it: "PDF, DOCX" or the MIME types.
std::string filter_display_name(const FileFilterRules& rules);

}  // namespace larkspire::shell
