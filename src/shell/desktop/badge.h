// The unread count on the launcher icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/platform_services.h"

namespace larkspire::shell {

inline constexpr std::uint32_t kMaxBadgeCount = 99999;

// 0 removes the badge; 1..99 show the number; larger counts show 99.
Status<std::string> set_dock_badge(MainWindow& main_window, std::uint32_t count);

// Launcher updates on their way out. A page may set the badge far faster than
// the bus takes the signals; unsent ones must not pile up in the shell. At
// most kMaxInFlight are sent and not yet delivered; past that only the latest
// label waits, and goes out when one is delivered. The last call still wins.
class BadgeOutbox {
 public:
  using Label = std::optional<std::string>;
  static constexpr std::size_t kMaxInFlight = 8;

  // The label to send now, or nothing when it has to wait.
  std::optional<Label> offer(Label label);
  // One sent label was delivered (or failed): the waiting label, if it may go now.
  std::optional<Label> delivered();
  // A label that offer() or delivered() gave could not be sent after all.
  void not_sent();

 private:
  std::size_t in_flight_ = 0;
  std::optional<Label> waiting_;
};

}  // namespace larkspire::shell
