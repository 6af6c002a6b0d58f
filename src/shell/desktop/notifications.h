// Native notifications requested by the portal: payload, rate limit, the
// notification that goes to the service, and the click that comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/platform_services.h"

namespace larkspire::shell {

struct NativeNotifyPayload {
  std::string kind;
  std::string title;
  std::string body;
  std::string href;
  std::optional<std::string> tag;
};

// Object form {kind,title,body,href,tag?} or array form [kind,title,body,href,tag];
// errors read like "missing field `kind`" or "duplicate field `title`".
Result<NativeNotifyPayload, std::string> decode_notify_payload(const nlohmann::json& value);

// 30 requests in any 60 seconds, on a monotonic clock; one per process.
class NotifyRateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kLimit = 30;
  static constexpr std::chrono::seconds kWindow{60};

  explicit NotifyRateLimiter(Clock clock = [] { return std::chrono::steady_clock::now(); });
  static NotifyRateLimiter& process_wide();

  // True when the request fits and is now counted; false when over the limit
  // or when the limiter broke while an earlier caller held its lock.
  bool try_acquire();

 private:
  Clock clock_;
  std::mutex lock_;
  std::deque<std::chrono::steady_clock::time_point> accepted_;
  bool poisoned_ = false;
};

// 32-bit FNV-1a over the bytes.
std::uint32_t fnv1a_32(std::string_view bytes);
// The notification identifier of a tag: FNV-1a with bit 31 cleared.
std::int32_t notification_id_for_tag(std::string_view tag);

// Checks and builds the notification. Ok(request) to show, Ok(nullopt) when the
// rate limit drops it, or the page's error text.
Result<std::optional<NotificationRequest>, std::string> prepare_notification(const NativeNotifyPayload& payload,
                                                                             NotifyRateLimiter& limiter);

// Notification bodies are plain text. For a daemon that announces body markup
// the text is escaped (&, <, >) so that it shows as written: no bold, no links
// outside the link policy. A daemon without markup gets the text as it is.
std::string notification_body_for_daemon(std::string_view body, bool daemon_reads_markup);

// The extra of the shell's own notices that name no page (the background notice):
// their click shows the window as it is.
inline constexpr std::string_view SHOW_WINDOW_EXTRA = "show-window";

// The click: acts on "tap" with a string "href" among the extras (navigate), or with
// "show-window" true (show_window).
void on_notification_action(std::string_view action, const std::optional<nlohmann::json>& extras,
                            const std::function<void(const std::string&)>& navigate,
                            const std::function<void()>& show_window);

}  // namespace larkspire::shell
