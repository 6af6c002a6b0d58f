// The shell's entry point.
#include <cstdio>

#include "platform/linux/shell_app.h"
#include "shell/portal_address.h"
#include "update/settings.h"

int main() {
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
  // The update check that the set-up step starts arrives with the update prompt;
  // until then start-up leaves this seam empty and checks nothing.
  options.start_update_check = nullptr;
  return larkspire::linux_platform::run_shell(std::move(options));
}
