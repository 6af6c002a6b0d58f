/*
 * Sets the launcher badge from a count and paces badge updates: offer() takes a free slot or parks
 * the label, and delivered() frees a slot and sends the parked label into it.
 */
#include "shell/desktop/badge.h"

#include <algorithm>

namespace larkspire::shell {

Status<std::string> set_dock_badge(MainWindow& main_window, std::uint32_t count) {
  if (!main_window.exists()) return unexpected(std::string("main window missing"));
  std::optional<std::string> label;
  // A count of 150 shows "99"; 0 leaves the label empty, which removes the badge.
  if (count > 0) label = std::to_string(std::min<std::uint32_t>(count, 99));
  return main_window.set_badge_label(std::move(label));
}

std::optional<BadgeOutbox::Label> BadgeOutbox::offer(Label label) {
  if (in_flight_ >= kMaxInFlight) {
    // A newer label overwrites the one waiting, so of many calls made while all slots are taken
    // only the last is sent.
    waiting_ = std::move(label);
    return std::nullopt;
  }
  ++in_flight_;
  return label;
}

std::optional<BadgeOutbox::Label> BadgeOutbox::delivered() {
  if (in_flight_ > 0) --in_flight_;
  if (!waiting_) return std::nullopt;
  auto label = std::move(waiting_);
  waiting_.reset();
  ++in_flight_;
  return label;
}

void BadgeOutbox::not_sent() {
  if (in_flight_ > 0) --in_flight_;
}

}  // namespace larkspire::shell
