// Opening a portal page in the main window: bring it forward, then let the
// page bridge navigate (in place where the portal can switch without reload).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/platform_services.h"

namespace larkspire::shell {

// The script that asks the page to open `normalized_href`.
std::string navigation_script(std::string_view normalized_href);

// Runs on the main thread; the platform marshals calls from other threads.
void navigate_in_portal(MainWindow& main_window, std::string_view href);

}  // namespace larkspire::shell
