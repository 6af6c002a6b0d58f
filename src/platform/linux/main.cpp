// The shell's entry point.
#include "platform/linux/shell_app.h"
#include "shell/portal_address.h"

int main() {
  larkspire::linux_platform::StartupOptions options;
  options.portal = larkspire::shell::resolve_portal_url();
  return larkspire::linux_platform::run_shell(std::move(options));
}
