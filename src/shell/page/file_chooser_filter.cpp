/*
 * Turns an `accept` attribute and the engine's MIME list into the chooser's filter rules and its
 * display name. Tokens are lowered to ASCII lower case before they are checked, so the token and
 * suffix checks only need lower-case letters. add_unique keeps the order of first appearance and
 * drops repeats. chooser_filter adds the reported attribute's extensions only when that attribute
 * contains every engine type.
 */
#include "shell/page/file_chooser_filter.h"

#include <algorithm>

namespace larkspire::shell {
namespace {

// At most this many non-empty tokens are read; the rest of a longer attribute is ignored.
constexpr std::size_t kMaxTokens = 64;
constexpr std::size_t kMaxSuffixLength = 32;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// RFC 9110 token characters.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("!#$%&'*+-.^_`|~").find(c) !=
                                                                     std::string_view::npos;
  });
}

bool is_mime_type(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const auto type = text.substr(0, slash);
  const auto subtype = text.substr(slash + 1);
  if (type == "*" || !is_token(type) || type.find('*') != std::string_view::npos) return false;
  return subtype == "*" || (is_token(subtype) && subtype.find('*') == std::string_view::npos);
}

bool is_suffix(std::string_view text) {
  // Dots may sit inside a suffix ("tar.gz") but not at either end; the caller has already removed
  // the leading dot.
  if (text.empty() || text.size() > kMaxSuffixLength || text.front() == '.' || text.back() == '.') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+' || c == '.';
  });
}

void add_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

FileFilterRules read_accept_attribute(std::string_view accept) {
  FileFilterRules rules;
  std::size_t tokens = 0;
  while (!accept.empty() && tokens < kMaxTokens) {
    const auto comma = accept.find(',');
    std::string_view token = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    while (!token.empty() && is_space(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
    // Empty pieces (",,") are skipped without counting toward kMaxTokens.
    if (token.empty()) continue;
    ++tokens;
    const std::string lowered = lower_ascii(token);
    if (lowered.front() == '.') {
      if (is_suffix(std::string_view(lowered).substr(1))) add_unique(rules.suffixes, lowered.substr(1));
    } else if (is_mime_type(lowered)) {
      add_unique(rules.mime_types, lowered);
    }
  }
  return rules;
}

FileFilterRules chooser_filter(std::span<const std::string> engine_mime_types,
                               const std::optional<std::string>& reported_accept) {
  FileFilterRules rules;
  for (const auto& type : engine_mime_types) {
    const std::string lowered = lower_ascii(type);
    if (is_mime_type(lowered)) add_unique(rules.mime_types, lowered);
  }
  if (!reported_accept) return rules;
  const FileFilterRules reported = read_accept_attribute(*reported_accept);
  // With no engine types, all_of is true, so an attribute of extensions only (".pdf") still adds
  // its suffixes.
  const bool same_input = std::all_of(rules.mime_types.begin(), rules.mime_types.end(), [&](const std::string& type) {
    return std::find(reported.mime_types.begin(), reported.mime_types.end(), type) != reported.mime_types.end();
  });
  if (!same_input) return rules;
  for (const auto& suffix : reported.suffixes) add_unique(rules.suffixes, suffix);
  return rules;
}

std::string filter_display_name(const FileFilterRules& rules) {
  std::string name;
  const auto append = [&name](std::string_view part) {
    if (!name.empty()) name += ", ";
    name += part;
  };
  for (const auto& suffix : rules.suffixes) {
    std::string upper(suffix);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    append(upper);
  }
  for (const auto& type : rules.mime_types) append(type);
  return name;
}

}  // namespace larkspire::shell
