// Response headers of the shell's own connection page.
#pragma once

#include <string>

#include "shell/portal_address.h"

namespace larkspire::shell {

// The Content-Security-Policy of the connection page: its own scripts, styles
// and images only, no inline code, no frames, no forms; connections only to the
// IPC endpoint, the portal it probes (the resolved address and the build's
// default, its fall-back) and the sign-in hosts a portal may redirect the probe to.
std::string connection_page_csp(const PortalAddress& resolved, const PortalAddress& default_portal);

}  // namespace larkspire::shell
