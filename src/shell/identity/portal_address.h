// Where the portal lives: the build-time default, or LARKSPIRE_PORTAL_URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace larkspire::shell {

// The portal address: an absolute URL as the parser produced it.
using PortalAddress = url::Url;

// Scheme and host of the production portal (the build's default origin).
extern const std::string_view DEFAULT_PORTAL_ADDRESS;
// An origin under the reserved "invalid" domain, used only to test links.
inline constexpr std::string_view PLACEHOLDER_ORIGIN = "https://portal-href.invalid";

// Reads LARKSPIRE_PORTAL_URL; unset, blank, not UTF-8 or unparsable values
// give the default address. Never fails (a malformed build default aborts).
PortalAddress resolve_portal_url();
// The same rule applied to a given value (nullopt: the variable is unset).
PortalAddress resolve_portal_url_from(std::optional<std::string_view> value);

// Turns a root-relative link from a page into path [?query] [#fragment]
// inside the portal, or refuses it.
std::optional<std::string> normalize_portal_href(std::string_view href);

}  // namespace larkspire::shell
