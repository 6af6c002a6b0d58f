// The two URL schemes the shell serves itself: its own pages (the connection
// page, from the embedded assets) and the IPC endpoint that pages call.
#pragma once

#include <functional>

#include <webkit/webkit.h>

#include "shell/commands.h"

namespace larkspire::linux_platform {

class LinuxMainWindow;

struct IpcEndpoint {
  shell::CommandContext* commands;
  LinuxMainWindow* main_window;
};

// Registers both schemes on the context, with their security properties.
void register_shell_schemes(WebKitWebContext* context, IpcEndpoint* endpoint);

}  // namespace larkspire::linux_platform
