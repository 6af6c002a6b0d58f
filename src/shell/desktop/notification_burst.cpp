/*
 * Wraps a NotificationService so that within kWindow at most kBubbles new notifications pass as
 * their own bubbles, and the rest are replaced by one summary under kSummaryTag whose count grows
 * with each fold. Each show() first drops bubbles older than kWindow, and it ends folding once
 * kWindow has passed since the last fold. Times come from the injected Clock, so the steps can be
 * tested without waiting.
 */
#include "shell/desktop/notification_burst.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/desktop/notifications.h"

namespace larkspire::shell {

// The Russian plural form comes from the last digits: 21 takes the singular noun, 22 the few-form,
// and 12 and 25 the many-form.
std::string more_notifications_title(std::uint32_t count) {
  const std::uint32_t last = count % 10;
  const std::uint32_t last_two = count % 100;
  const char* noun = "уведомлений";
  if (last == 1 && last_two != 11) {
    noun = "уведомление";
  } else if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) {
    noun = "уведомления";
  }
  return "Ещё " + std::to_string(count) + " " + noun;
}

NotificationBurst::NotificationBurst(NotificationService& service, Clock clock)
    : service_(service), clock_(std::move(clock)) {}

void NotificationBurst::show(const NotificationRequest& request, Done done) {
  const auto now = clock_();
  while (!bubbles_.empty() && now - bubbles_.front().shown > kWindow) bubbles_.pop_front();
  // Once folding has begun, new notifications keep folding even after the old bubbles expire,
  // until kWindow passes with no fold.
  const bool folding = folded_ > 0 && now - last_fold_ <= kWindow;
  if (!folding) folded_ = 0;

  // The same tag replaces its bubble in place: no new bubble, nothing to fold.
  const auto same_bubble = std::find_if(bubbles_.begin(), bubbles_.end(), [&](const Bubble& bubble) {
    return request.id && bubble.id == request.id;
  });
  if (same_bubble != bubbles_.end()) {
    same_bubble->shown = now;
    service_.show(request, std::move(done));
    return;
  }
  if (!folding && bubbles_.size() < kBubbles) {
    bubbles_.push_back({now, request.id});
    service_.show(request, std::move(done));
    return;
  }

  ++folded_;
  last_fold_ = now;
  NotificationRequest summary;
  summary.id = notification_id_for_tag(kSummaryTag);
  summary.title = more_notifications_title(folded_);
  summary.body = request.title;  // the latest of them
  summary.extras.emplace_back("href", nlohmann::json("/").dump());
  summary.extras.emplace_back("kind", nlohmann::json("inbox").dump());
  summary.extras.emplace_back("tag", nlohmann::json(std::string(kSummaryTag)).dump());
  service_.show(summary, std::move(done));
}

}  // namespace larkspire::shell
