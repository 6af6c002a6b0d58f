// The running application on Linux: services, the set-up step and the run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "shell/portal_address.h"

namespace larkspire::linux_platform {

// The update check started by the set-up step; empty until the shell has one.
using UpdateCheckStarter = std::function<void()>;

struct StartupOptions {
  shell::PortalAddress portal;  // the resolved portal address
  UpdateCheckStarter start_update_check;
};

// Builds the application and runs its event loop; returns the exit status.
// Start-up failures are written to standard error with their fixed prefixes.
int run_shell(StartupOptions options);

}  // namespace larkspire::linux_platform
