// The shell's command line: a few options, read without GTK, so that a mode that
// opens no window (--self-check, --help, --version) never needs a display.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkspire::shell {

enum class RunMode {
  Window,     // the normal start: the main window on the portal
  SelfCheck,  // print the build's settings and whether it can start and update, then exit
  Help,
  Version,
};

struct CommandLine {
  RunMode mode = RunMode::Window;
  bool background = false;  // start with the window hidden when a tray shows the icon
  // Started by D-Bus activation (the desktop entry is DBusActivatable): the desktop's
  // request that follows (open the window, a notification's click) says what to show.
  bool service = false;
};

// The option D-Bus activation passes (the service file's Exec line).
inline constexpr std::string_view SERVICE_OPTION = "--gapplication-service";

// The exit status for a command line that is refused.
inline constexpr int kUsageExitStatus = 2;

// `arguments`: argv without the program name. Error: one line that says what was
// wrong (an unknown option, a stray argument, two modes at once).
Result<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments);

// The --help text: usage and one line per option.
std::string command_line_help(std::string_view program);

}  // namespace larkspire::shell
