/*
 * Builds the tray's tooltip and status from an unread count, reads that count back from a badge
 * label, and writes the autostart entry whose Exec line runs the program with BACKGROUND_OPTION.
 */
#include "shell/desktop/tray.h"

#include <charconv>

namespace larkspire::shell {
namespace {

// An Exec argument as freedesktop.org desktop entries quote it: quoted when it holds a reserved
// character, with '"', '`', '$' and '\' escaped inside the quotes, '%' doubled;
// then the value's own escape of '\'.
std::string exec_argument(std::string_view argument) {
  // Any reserved character forces quoting: /usr/bin/app stays bare, while /opt/my app gets wrapped
  // in double quotes.
  const bool plain = argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string_view::npos;
  std::string quoted;
  if (!plain) quoted += '"';
  for (char c : argument) {
    if (c == '%') {
      // The % is doubled even outside quotes, so the launcher does not read it as a field code.
      quoted += "%%";
      continue;
    }
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (!plain) quoted += '"';
  std::string value;
  // The value pass escapes each backslash again and turns a newline into \n, so a backslash in the
  // program path ends up as four.
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::string tray_tooltip(std::uint32_t unread) {
  if (unread == 0) return std::string(TRAY_TITLE);
  return std::string(TRAY_TITLE) + ": " + std::to_string(unread) + " непрочитанных";
}

std::string_view tray_status(std::uint32_t unread) { return unread > 0 ? "NeedsAttention" : "Active"; }

std::uint32_t unread_from_badge_label(std::string_view label) {
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), count);
  // Text that is not wholly a decimal number, such as "" or "99+", or a number too large for
  // uint32, gives 0.
  if (error != std::errc() || end != label.data() + label.size()) return 0;
  return count;
}

std::string autostart_entry(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(TRAY_TITLE) + "\n"
         "Comment=Клиентский портал Ларкспайр в фоне\n"
         "Exec=" + exec_argument(program) + " " + std::string(BACKGROUND_OPTION) + "\n"
         "Icon=ru.larkspire.larkspire.portal\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace larkspire::shell
