// The path from pages to the commands: the page's IPC object, the shell's own
// script world that passes calls on with the calling document's origin, and the
// script message handler that checks and runs them on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/bridge/commands.h"

namespace larkspire::linux_platform {

// Adds the channel to the main window's content manager. `commands` must
// outlive the manager's web view.
void install_ipc_channel(WebKitUserContentManager* manager, shell::CommandContext& commands);

}  // namespace larkspire::linux_platform
