/*
 * Parses the shell's arguments against one table of known options and renders the same table as
 * help text. Each option either sets the run mode or turns on one bool field of CommandLine
 * through a member pointer. parse_command_line walks the arguments in order, refuses anything not
 * in the table and refuses a second mode option, while flag options may repeat. command_line_help
 * prints every table entry, so an option added to kOptions appears in both at once.
 */
#include "shell/identity/command_line.h"

#include <optional>

namespace larkspire::shell {
namespace {

struct Option {
  std::string_view name;
  std::string_view help;
  // Sets what the option asks for; a mode option sets the mode.
  std::optional<RunMode> mode;
  // Member pointer to the bool this option turns on; it stays null for mode options, which set no
  // field.
  bool CommandLine::*flag = nullptr;
};

// Every option the shell knows. An option that changes how the window starts (rather
// than replacing it) gets its own field in CommandLine and no mode.
constexpr Option kOptions[] = {
    {"--self-check", "print the version, portal origin, update endpoint and release key id, and exit\n"
                     "                0 when this build can start and update itself, else 1 (no window)",
     RunMode::SelfCheck},
    {"--help", "print this help and exit", RunMode::Help},
    {"--version", "print the version and exit", RunMode::Version},
    {"--background", "start with the window hidden when a tray shows the icon (the session's\n"
                     "                autostart entry passes it); without a tray the window shows",
     std::nullopt, &CommandLine::background},
    {SERVICE_OPTION, "started by the desktop through D-Bus: wait for its request to open the\n"
                     "                window or a notification's page",
     std::nullopt, &CommandLine::service},
};

// Exact, case-sensitive match over the table, so "--Help" or "--help=x" finds nothing and is
// refused as unknown.
const Option* find_option(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

Result<CommandLine, std::string> parse_command_line(std::span<const std::string_view> arguments) {
  CommandLine line;
  std::string_view mode_option;
  for (const std::string_view argument : arguments) {
    // A word without a leading dash is refused outright, since no option in the table takes a
    // value.
    if (!argument.starts_with("-")) {
      return unexpected("unexpected argument '" + std::string(argument) + "'");
    }
    const Option* option = find_option(argument);
    if (option == nullptr) return unexpected("unknown option '" + std::string(argument) + "'");
    if (option->mode) {
      // Only one mode option may appear: "--help --version" and even "--help --help" fail and name
      // both, while "--background --background" just sets the flag twice.
      if (!mode_option.empty()) {
        return unexpected("options '" + std::string(mode_option) + "' and '" + std::string(argument) +
                          "' cannot be used together");
      }
      mode_option = option->name;
      line.mode = *option->mode;
    }
    if (option->flag != nullptr) line.*(option->flag) = true;
  }
  return line;
}

std::string command_line_help(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTION]\n";
  text += "Starts the Larkspire desktop client. Without options it opens the main window.\n\nOptions:\n";
  for (const Option& option : kOptions) {
    text += "  " + std::string(option.name);
    // Pads each name to a 14-column field after the two-space indent, so help text starts at
    // column 16, where the continuation lines in kOptions also start; "--help" (6 characters) gets
    // 8 spaces, and a name of 14 or more gets one.
    text.append(option.name.size() < 14 ? 14 - option.name.size() : 1, ' ');
    text += std::string(option.help) + "\n";
  }
  text += "\nEnvironment: LARKSPIRE_PORTAL_URL overrides the portal address.\n";
  return text;
}

}  // namespace larkspire::shell
