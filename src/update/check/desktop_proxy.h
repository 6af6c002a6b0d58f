// The desktop's proxy settings for the update client: the same resolver the web
// view asks (GIO's default: GNOME's or KDE's settings, a PAC file, or the
// environment), so that updates arrive wherever the portal opens.
#pragma once

#include "update/check/http_client.h"

namespace larkspire::update {

// Asks GIO's default proxy resolver. Blocking (a PAC script may run); call it from
// the worker that downloads. An answer GIO cannot give is an empty list.
ProxyLookup desktop_proxy_lookup();

}  // namespace larkspire::update
