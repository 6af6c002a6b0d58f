// Response headers of the shell's own connection page.
#pragma once

#include <string>
#include <string_view>

#include "shell/identity/portal_address.h"

namespace larkspire::shell {

// The hashes ('sha256-...') of the one inline script and the one inline style
// sheet that the connection page's document carries.
struct InlineSourceHashes {
  std::string_view script;
  std::string_view style;
};

// The Content-Security-Policy of the connection page: its own inline script and
// style sheet (by hash) and its own images only, no other inline code, no frames,
// no forms; connections only to the portal it probes (the resolved address and
// the build's default, its fall-back) and the sign-in hosts a portal may
// redirect the probe to. The IPC is no connection: it goes through the shell's
// script world.
std::string connection_page_csp(const PortalAddress& resolved, const PortalAddress& default_portal,
                                const InlineSourceHashes& inline_sources);

}  // namespace larkspire::shell
