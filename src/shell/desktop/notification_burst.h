// A burst of the portal's notifications (many in a few seconds, within the rate
// limit) would cover the screen with bubbles: the first few are shown, the rest
// fold into one notification, "Ещё N уведомлений", replaced as it grows; its click
// opens the portal. A notification with the tag of a bubble still shown replaces
// that bubble and is never folded.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform_services.h"

namespace larkspire::shell {

// "Ещё 1 уведомление", "Ещё 3 уведомления", "Ещё 25 уведомлений".
std::string more_notifications_title(std::uint32_t count);

class NotificationBurst final : public NotificationService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Bubbles of their own within the window; more are folded.
  static constexpr std::size_t kBubbles = 3;
  // How long a bubble counts as shown, and how long folding goes on after the last fold.
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr std::string_view kSummaryTag = "larkspire-more-notifications";

  explicit NotificationBurst(NotificationService& service,
                             Clock clock = [] { return std::chrono::steady_clock::now(); });

  void show(const NotificationRequest& request, Done done) override;

 private:
  struct Bubble {
    std::chrono::steady_clock::time_point shown;
    std::optional<std::int32_t> id;
  };

  NotificationService& service_;
  Clock clock_;
  std::deque<Bubble> bubbles_;  // own bubbles of the last kWindow, oldest first
  std::uint32_t folded_ = 0;     // in the current summary
  std::chrono::steady_clock::time_point last_fold_{};
};

}  // namespace larkspire::shell
