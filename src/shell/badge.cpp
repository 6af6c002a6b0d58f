/*
 * Turns an unread count into the main window's badge label, or removes the badge for zero.
 */
#include "shell/badge.h"

#include <algorithm>

namespace larkspire::shell {

Status<std::string> set_dock_badge(MainWindow& main_window, std::uint32_t count) {
  if (!main_window.exists()) return unexpected(std::string("main window missing"));
  std::optional<std::string> label;
  // For example, 150 gives the label "99", and 0 leaves the label empty.
  if (count > 0) label = std::to_string(std::min<std::uint32_t>(count, 99));
  return main_window.set_badge_label(std::move(label));
}

}  // namespace larkspire::shell
