// Outside links: the schemes that may leave the shell, and the hand-over.
#pragma once

#include <array>
#include <string_view>

#include "shell/platform_services.h"
#include "url/url.h"

namespace larkspire::shell {

inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"tel", "http", "https", "mailto"};

bool is_external_scheme(std::string_view scheme);

// Hands the URL's serialised form to the opener; a failure is logged when it is known.
void open_external(UrlOpener& opener, const url::Url& target);

}  // namespace larkspire::shell
