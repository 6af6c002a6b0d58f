// The relaunch after an installed update: a detached /bin/sh loop waits until this
// process has ended and then starts the bundle's AppRun, which runs the new version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkspire::update {

// `text` in single quotes for /bin/sh; every ' becomes '\''.
std::string shell_quote(std::string_view text);

// The AppDir that holds the executable: its folder is "bin", that folder's parent "usr",
// and the next parent has the extension "AppDir" (byte-wise, case-sensitive). Nothing for
// any other place or for a path that is not UTF-8.
std::optional<std::string> resolve_bundle_path(const std::filesystem::path& executable);

// while /bin/kill -0 PID 2>/dev/null; do /bin/sleep 0.05; done; exec 'BUNDLE'/AppRun
std::string relaunch_helper_command(long pid, std::string_view bundle_path);

// What the relaunch asks of the running shell.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the event loop the normal way and exits the process with `code`; from any thread.
  virtual void exit_with_code(int code) = 0;
  // Ends the event loop and starts the application anew.
  virtual void restart() = 0;
};

// Starts argv[0] with argv in its own session, standard streams on /dev/null and no other
// descriptor inherited, as a grandchild that this process neither waits for nor reaps.
// Error: the operating system's text for why it could not start.
Status<std::string> start_detached(const std::vector<std::string>& argv);

// The running executable's path as the process first asked for it. Ask at start-up: once an
// update has swapped the installed tree, /proc/self/exe names the old, deleted file in the
// removed staging directory instead of the installed path. Nothing when it cannot be read.
const std::optional<std::filesystem::path>& startup_executable_path();

// Starts the relaunch helper and asks the shell to exit with 0; without a bundle, or when
// the helper cannot start (logged), asks the shell to restart instead.
// `executable`: the running executable; nothing: startup_executable_path().
void relaunch_after_update(ProcessControl& process,
                           std::optional<std::filesystem::path> executable = std::nullopt);

}  // namespace larkspire::update
