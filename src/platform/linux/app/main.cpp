// The shell's entry point.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <larkspire/build_config.h>

#include "platform/linux/app/shell_app.h"
#include "platform/linux/app/update_check_runner.h"
#include "shell/identity/command_line.h"
#include "shell/platform_services.h"
#include "shell/identity/portal_address.h"
#include "update/install/installation.h"
#include "update/install/launcher_files.h"
#include "update/install/relaunch.h"
#include "update/check/settings.h"

namespace {

// The user's XDG data folder; a relative XDG_DATA_HOME is ignored, as the XDG rules say.
std::filesystem::path user_data_home() {
  // XDG_DATA_HOME=relative/dir fails the '/' check and falls through to HOME, so HOME=/home/u
  // gives /home/u/.local/share.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return data;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  // An empty path tells refresh_launcher there is no folder to copy into.
  return {};
}

// An update swaps the AppDir only: the launcher's copies of its entry and icons follow here.
void refresh_launcher(const std::filesystem::path& executable) {
  const auto installed = larkspire::update::installation_of(executable);
  if (installed.kind != larkspire::update::InstallationKind::AppDir) return;
  const auto data_home = user_data_home();
  if (data_home.empty()) return;
  const auto refreshed =
      larkspire::update::refresh_launcher_files(installed.root, data_home, larkspire::build::kAppId);
  // A failed refresh is only logged; start-up goes on.
  if (!refreshed) {
    larkspire::shell::log_line("launcher: could not bring the desktop entry and icons up to date: " +
                               refreshed.error());
  } else if (refreshed->entry_updated || refreshed->icons_updated > 0) {
    // Logs only when something changed, so a start with everything already current writes nothing.
    larkspire::shell::log_line("launcher: desktop entry " +
                               std::string(refreshed->entry_updated ? "updated" : "unchanged") + ", " +
                               std::to_string(refreshed->icons_updated) + " icon(s) updated from " +
                               installed.root.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Where this process was started from, read before an update can swap the installed tree.
  const auto& executable = larkspire::update::startup_executable_path();

  // With argc 0 or a null argv[0], messages name the program by the fixed fallback.
  const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "larkspire-portal";
  // argv[0] is skipped; with argc 0 the range starts and ends at argv, so the list is empty.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command_line = larkspire::shell::parse_command_line(arguments);
  // A bad command line prints one message naming the program and exits with the usage status,
  // before GTK starts.
  if (!command_line) {
    std::fprintf(stderr, "%.*s: %s (see --help)\n", static_cast<int>(program.size()), program.data(),
                 command_line.error().c_str());
    return larkspire::shell::kUsageExitStatus;
  }
  // Help, Version and SelfCheck answer on stdout and return without opening a display; only Window
  // goes on to the shell.
  switch (command_line->mode) {
    case larkspire::shell::RunMode::Help:
      std::fputs(larkspire::shell::command_line_help(program).c_str(), stdout);
      return 0;
    case larkspire::shell::RunMode::Version:
      std::printf("%.*s\n", static_cast<int>(larkspire::build::kVersion.size()), larkspire::build::kVersion.data());
      return 0;
    case larkspire::shell::RunMode::SelfCheck: {
      const auto report = larkspire::update::run_self_check(executable);
      std::fputs(report.text.c_str(), stdout);
      // The report's ok flag sets the exit status, 0 or 1.
      return report.ok ? 0 : 1;
    }
    case larkspire::shell::RunMode::Window:
      break;
  }

  larkspire::linux_platform::StartupOptions options;
  options.portal = larkspire::shell::resolve_portal_url();
  // These decide whether the window starts hidden behind the tray and whether the application
  // waits for D-Bus activation.
  options.start_in_background = command_line->background;
  options.started_by_dbus = command_line->service;

  // The updater service reads its settings when it is registered: settings that
  // it rejects (an endpoint that is not https in a release build) stop start-up.
  const auto updater_settings = larkspire::update::shipped_updater_settings();
  // Rejected settings end with status 1 before the launcher refresh or any window.
  if (!updater_settings) {
    std::fprintf(stderr, "error while running Larkspire native shell: %s\n",
                 updater_settings.error().display().c_str());
    return 1;
  }
  // Without a known executable path there is no installation to look at, so the refresh is
  // skipped.
  if (executable) refresh_launcher(*executable);

  // The runner lives on main's stack; both lambdas capture it by reference, which holds because
  // run_shell returns before main does.
  larkspire::linux_platform::UpdateCheckRunner update_check;
  options.start_update_check = [&update_check](larkspire::update::ProcessControl& process,
                                               std::function<GtkWindow*()> main_window) {
    update_check.start(process, std::move(main_window));
  };
  // run_shell calls this after the loop ends, before the setup-error check and any restart, so the
  // check stops first.
  options.on_loop_ended = [&update_check] { update_check.stop(); };
  return larkspire::linux_platform::run_shell(std::move(options));
}
