// The running application on Linux: services, the set-up step and the run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "shell/identity/portal_address.h"
#include "update/install/relaunch.h"

typedef struct _GtkWindow GtkWindow;

namespace larkspire::linux_platform {

// The update check started by the set-up step; empty until the shell has one. It gets the
// shell's process control, which the relaunch after an installed update needs, and the
// main window as its prompt's parent (asked on the main thread; nullptr once it is gone).
using UpdateCheckStarter =
    std::function<void(update::ProcessControl& process, std::function<GtkWindow*()> main_window)>;

struct StartupOptions {
  shell::PortalAddress portal;  // the resolved portal address
  UpdateCheckStarter start_update_check;
  // On the main thread once the run loop has ended, before the process exits or restarts.
  std::function<void()> on_loop_ended;
  // --background: the window stays hidden when a tray shows the icon.
  bool start_in_background = false;
  // --gapplication-service: started by D-Bus activation; the request that follows opens the window.
  bool started_by_dbus = false;
};

// The running shell's process control; one per process, callable from any thread.
// exit_with_code: the main loop quits the normal way (the web view's storage is written)
// and run_shell returns the code (when the loop has already ended, the code is kept for the
// main thread to return; the caller's thread never exits the process).
// restart: the main loop quits, then the running executable is started anew in this
// process (execv, same arguments and environment).
update::ProcessControl& shell_process_control();

// Builds the application and runs its event loop; returns the exit status.
// Start-up failures are written to standard error with their fixed prefixes.
int run_shell(StartupOptions options);

}  // namespace larkspire::linux_platform
