/*
 * Takes the portal's notify request from raw JSON to a NotificationRequest, and handles the click
 * that comes back. decode_notify_payload() accepts the object or array form and checks types.
 * prepare_notification() checks kind and href, asks the rate limiter, then trims, shortens and
 * packs the title, body and extras. on_notification_action() turns a tap into show_window or
 * navigate.
 */
#include "shell/desktop/notifications.h"

#include <array>

#include "common/unicode_text.h"
#include "shell/identity/portal_address.h"

namespace larkspire::shell {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kFields = {"kind", "title", "body", "href", "tag"};
constexpr std::size_t kMaxTitle = 120;
constexpr std::size_t kMaxBody = 240;

Result<std::string, std::string> take_string(const json& value, std::string_view field) {
  if (!value.is_string()) {
    return unexpected("invalid type for field `" + std::string(field) + "`: " +
                      (value.is_null() ? std::string("null") : std::string(value.type_name())) +
                      ", expected a string");
  }
  return value.get<std::string>();
}

// All four required fields are checked for presence first, so {"title": 5} reports the missing
// `kind`, not the badly typed title.
Result<NativeNotifyPayload, std::string> from_values(const std::array<const json*, 5>& values) {
  NativeNotifyPayload payload;
  std::string* targets[4] = {&payload.kind, &payload.title, &payload.body, &payload.href};
  for (std::size_t i = 0; i < 4; ++i) {
    if (values[i] == nullptr) return unexpected("missing field `" + std::string(kFields[i]) + "`");
  }
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = take_string(*values[i], kFields[i]);
    if (!text) return unexpected(std::move(text).error());
    *targets[i] = std::move(text).value();
  }
  // A tag given as null counts as absent, in both forms.
  if (values[4] != nullptr && !values[4]->is_null()) {
    auto tag = take_string(*values[4], "tag");
    if (!tag) return unexpected(std::move(tag).error());
    payload.tag = std::move(tag).value();
  }
  return payload;
}

}  // namespace

Result<NativeNotifyPayload, std::string> decode_notify_payload(const json& value) {
  std::array<const json*, 5> values{};
  if (value.is_array()) {
    // The array form needs all five elements, the tag included, even when it is null.
    if (value.size() != kFields.size()) {
      return unexpected("invalid length " + std::to_string(value.size()) + ", expected 5 elements");
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) values[i] = &value[i];
    return from_values(values);
  }
  if (!value.is_object()) {
    return unexpected("invalid type: " + std::string(value.type_name()) + ", expected struct NativeNotifyPayload");
  }
  // Duplicate keys were refused when the request body was read.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // Keys outside kFields are ignored.
    const auto found = value.find(std::string(kFields[i]));
    if (found != value.end()) values[i] = &*found;
  }
  return from_values(values);
}

NotifyRateLimiter::NotifyRateLimiter(Clock clock) : clock_(std::move(clock)) {}

NotifyRateLimiter& NotifyRateLimiter::process_wide() {
  static NotifyRateLimiter limiter;
  return limiter;
}

bool NotifyRateLimiter::try_acquire() {
  std::lock_guard guard(lock_);
  // After the clock throws once, every later call is refused, because poisoned_ is never cleared.
  if (poisoned_) return false;
  try {
    const auto now = clock_();
    // Exactly 60 s old is still inside the window.
    while (!accepted_.empty() && now - accepted_.front() > kWindow) accepted_.pop_front();
    if (accepted_.size() >= kLimit) return false;
    accepted_.push_back(now);
    return true;
  } catch (...) {
    poisoned_ = true;
    return false;
  }
}

std::uint32_t fnv1a_32(std::string_view bytes) {
  // These are the 32-bit FNV-1a offset basis and prime.
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::int32_t notification_id_for_tag(std::string_view tag) {
  // Clearing bit 31 keeps the id non-negative after the cast to int32.
  return static_cast<std::int32_t>(fnv1a_32(tag) & 0x7FFFFFFFu);
}

Result<std::optional<NotificationRequest>, std::string> prepare_notification(const NativeNotifyPayload& payload,
                                                                             NotifyRateLimiter& limiter) {
  const std::string_view kind = text::trim_white_space(payload.kind);
  if (kind != "message" && kind != "mention" && kind != "inbox") {
    return unexpected(std::string("Недопустимый тип уведомления"));
  }
  const auto href = normalize_portal_href(text::trim_white_space(payload.href));
  if (!href) return unexpected(std::string("Некорректная ссылка уведомления"));
  // Kind and href are checked before the limiter, so a payload refused for them uses no slot; an
  // empty title is found only afterwards and does use one.
  if (!limiter.try_acquire()) return std::optional<NotificationRequest>{};

  NotificationRequest request;
  // The text is trimmed before it is shortened, so leading spaces do not count against kMaxTitle
  // or kMaxBody.
  request.title = std::string(text::take_scalars(text::trim_white_space(payload.title), kMaxTitle));
  request.body = std::string(text::take_scalars(text::trim_white_space(payload.body), kMaxBody));
  if (request.title.empty()) return unexpected(std::string("Пустой заголовок уведомления"));
  // Extras hold JSON-encoded values, so the href string is stored with its quotes.
  request.extras.emplace_back("href", json(*href).dump());
  request.extras.emplace_back("kind", json(std::string(kind)).dump());
  if (payload.tag) {
    const std::string_view tag = text::trim_white_space(*payload.tag);
    // A tag of only white space sets no id, so that notification replaces no other.
    if (!tag.empty()) {
      request.id = notification_id_for_tag(tag);
      request.extras.emplace_back("tag", json(std::string(tag)).dump());
    }
  }
  return std::optional<NotificationRequest>(std::move(request));
}

std::string notification_body_for_daemon(std::string_view body, bool daemon_reads_markup) {
  // Only &, < and > are escaped; quotes pass as they are.
  if (!daemon_reads_markup) return std::string(body);
  std::string escaped;
  escaped.reserve(body.size());
  for (const char c : body) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void on_notification_action(std::string_view action, const std::optional<json>& extras,
                            const std::function<void(const std::string&)>& navigate,
                            const std::function<void()>& show_window) {
  // Anything but a tap, or extras that are missing, not an object or empty, does nothing.
  if (action != "tap" || !extras || !extras->is_object() || extras->empty()) return;
  // show-window is checked before href, so it wins when both are present.
  if (const auto show = extras->find(SHOW_WINDOW_EXTRA); show != extras->end() && *show == true) {
    show_window();
    return;
  }
  const auto href = extras->find("href");
  if (href == extras->end() || !href->is_string()) return;
  navigate(href->get<std::string>());
}

}  // namespace larkspire::shell
