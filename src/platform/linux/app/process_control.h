// The shell process's lifetime: the normal end of the run loop, an exit with a
// code or a restart asked for by the relaunch after an update (from any thread).
#pragma once

#include <gio/gio.h>

#include "update/install/relaunch.h"

namespace larkspire::linux_platform {

// The running shell's process control; one per process, callable from any thread.
// exit_with_code: the main loop quits the normal way (the web view's storage is written)
// and run_shell returns the code (when the loop has already ended, the code is kept for the
// main thread to return; the caller's thread never exits the process).
// restart: the main loop quits, then the running executable is started anew in this
// process (execv, same arguments and environment).
update::ProcessControl& shell_process_control();

// The application whose loop exit_with_code and restart end.
void attach_process_control(GApplication* application);

// After the loop has ended: the status that run_shell returns, or a restart.
int finish_process_control(int loop_status);

}  // namespace larkspire::linux_platform
