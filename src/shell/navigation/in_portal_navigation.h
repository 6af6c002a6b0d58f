// Opening a portal page in the main window: bring it forward, then let the
// page bridge navigate (in place where the portal can switch without reload).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/platform_services.h"
#include "shell/identity/portal_address.h"

namespace larkspire::shell {

// The script that asks the page to open `normalized_href`.
std::string navigation_script(std::string_view normalized_href);

// Runs on the main thread; the platform marshals calls from other threads.
// The in-place script runs only in a page of the portal origin: any other page
// (a sign-in or video host) would see the path and could answer it itself, so
// there the main web view loads the path on the portal origin instead.
void navigate_in_portal(MainWindow& main_window, const PortalAddress& portal, std::string_view href);

}  // namespace larkspire::shell
