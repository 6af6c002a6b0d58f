// The clicks on the shell's own notifications. They come back over the session bus,
// where any process of the session can call the application's actions with any
// arguments. So each notification sent is given a token of 128 random bits (32 hex
// digits) that goes with it to the desktop; a click is acted on only with a token
// given here and not yet used, and then with the extras kept for that token, never
// with what the caller sends along.
//
// The desktop keeps notifications after the shell quit and starts the shell for their
// click: the tokens travel between runs as text, a JSON array of
//
//   {"token": "<32 hex digits>", "key": "tag-5", "issued": <Unix seconds>, "extras": {...}}
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace larkspire::shell {

// Fills `bytes` from the kernel's random source (getrandom); false when it gives none.
bool system_random_bytes(std::span<std::uint8_t> bytes);

class NotificationClicks {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
  static constexpr std::size_t kTokenBytes = 16;
  // The newest ones are kept; a notification that old has long left the desktop's list.
  static constexpr std::size_t kKept = 200;
  static constexpr std::chrono::hours kLifetime{7 * 24};

  explicit NotificationClicks(Clock clock = [] { return std::chrono::system_clock::now(); },
                              RandomSource random = system_random_bytes);

  // A new token for the notification named `key`, keeping `extras` for its click. A
  // notification of the same key replaces the earlier one on the desktop, so the earlier
  // token is dropped; beyond kKept the oldest goes. Fails only without randomness.
  Result<std::string, std::string> issue(std::string_view key, nlohmann::json extras);

  // The extras of the notification the token was given to, once: the token is used up.
  // Nothing for a token never given, already used, dropped or older than kLifetime.
  std::optional<nlohmann::json> consume(std::string_view token);

  std::string serialize() const;
  // Takes the tokens of an earlier run, in place of any held. Entries that do not read
  // as written by serialize() are left out; damaged text gives none.
  void restore(std::string_view text);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string token;
    std::string key;
    std::int64_t issued = 0;  // Unix seconds
    nlohmann::json extras;
  };

  bool expired(const Entry& entry, std::int64_t now) const;

  Clock clock_;
  RandomSource random_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace larkspire::shell
