#include "shell/identity/portal_address.h"

#include <cstdio>
#include <cstdlib>
#include <larkspire/build_config.h>
#include <utility>

#include "common/unicode_text.h"

namespace larkspire::shell {

const std::string_view DEFAULT_PORTAL_ADDRESS = build::kPortalOrigin;

namespace {

constexpr const char* kPortalUrlVariable = "LARKSPIRE_PORTAL_URL";

[[noreturn]] void stop_on_malformed_default() {
  std::fputs("default portal URL is valid\n", stderr);
  std::fflush(stderr);
  std::abort();
}

// C0 controls, DEL and C1 controls (U+0080..U+009F, encoded C2 80..C2 9F),
// and the backslash, which the parser would read as a slash.
bool has_refused_character(std::string_view href) {
  for (std::size_t i = 0; i < href.size(); ++i) {
    const auto byte = static_cast<unsigned char>(href[i]);
    if (byte <= 0x1F || byte == 0x7F || byte == '\\') return true;
    if (byte == 0xC2 && i + 1 < href.size()) {
      const auto next = static_cast<unsigned char>(href[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

PortalAddress resolve_portal_url_from(std::optional<std::string_view> value) {
  std::string_view text = DEFAULT_PORTAL_ADDRESS;
  if (value && text::is_valid_utf8(*value) && !text::is_blank(*value)) text = *value;
  if (auto parsed = url::parse(text::trim_white_space(text))) return std::move(*parsed);
  if (auto fallback = url::parse(text::trim_white_space(DEFAULT_PORTAL_ADDRESS))) {
    return std::move(*fallback);
  }
  stop_on_malformed_default();
}

PortalAddress resolve_portal_url() {
  // Nothing in the program sets this variable, so reading it from any thread is safe.
  const char* value = std::getenv(kPortalUrlVariable);
  return resolve_portal_url_from(value != nullptr ? std::optional<std::string_view>(value)
                                                  : std::nullopt);
}

std::optional<std::string> normalize_portal_href(std::string_view href) {
  if (href.empty() || href.front() != '/') return std::nullopt;
  if (href.size() >= 2 && href[1] == '/') return std::nullopt;
  // Bytes that are not UTF-8 are not text a page could have sent.
  if (has_refused_character(href) || !text::is_valid_utf8(href)) return std::nullopt;

  std::string joined;
  joined.reserve(PLACEHOLDER_ORIGIN.size() + href.size());
  joined.append(PLACEHOLDER_ORIGIN);
  joined.append(href);
  const auto parsed = url::parse(joined);
  if (!parsed || parsed->origin().serialize() != PLACEHOLDER_ORIGIN) return std::nullopt;

  std::string result = parsed->pathname();
  // Dot segments can leave an empty first segment ("/.//host/x" gives
  // "//host/x"); a page would read that as a link to another host.
  if (result.size() >= 2 && result[0] == '/' && result[1] == '/') return std::nullopt;
  if (parsed->query) {
    result.push_back('?');
    result.append(*parsed->query);
  }
  if (parsed->fragment) {
    result.push_back('#');
    result.append(*parsed->fragment);
  }
  return result;
}

}  // namespace larkspire::shell
