// The shell's entry point.
#include <cstdio>

#include "platform/linux/shell_app.h"
#include "platform/linux/update_check_runner.h"
#include "shell/portal_address.h"
#include "update/relaunch.h"
#include "update/settings.h"

int main() {
  // Where this process was started from, read before an update can swap the installed tree.
  (void)larkspire::update::startup_executable_path();
  larkspire::linux_platform::StartupOptions options;
  options.portal = larkspire::shell::resolve_portal_url();

  // The updater service reads its settings when it is registered: settings that
  // it rejects (an endpoint that is not https in a release build) stop start-up.
  const auto updater_settings = larkspire::update::shipped_updater_settings();
  if (!updater_settings) {
    std::fprintf(stderr, "error while running Larkspire native shell: %s\n",
                 updater_settings.error().display().c_str());
    return 1;
  }
  larkspire::linux_platform::UpdateCheckRunner update_check;
  options.start_update_check = [&update_check](larkspire::update::ProcessControl& process,
                                               std::function<GtkWindow*()> main_window) {
    update_check.start(process, std::move(main_window));
  };
  options.on_loop_ended = [&update_check] { update_check.stop(); };
  return larkspire::linux_platform::run_shell(std::move(options));
}
