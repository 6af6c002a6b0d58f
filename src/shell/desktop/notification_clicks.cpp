/*
 * Issues random hex tokens for notifications and later redeems each one once for the extras stored
 * with it. Both issue() and consume() prune expired entries. issue() also drops the entry with the
 * same key and trims the list to the newest kKept. serialize() and restore() carry the list
 * between runs, and restore() keeps only well-formed entries.
 */
#include "shell/desktop/notification_clicks.h"

#include <array>
#include <cerrno>

#include <sys/random.h>

namespace larkspire::shell {
namespace {

using nlohmann::json;

bool is_token(std::string_view text) {
  // Only exactly 32 lower-case hex digits pass, so anything else is turned away before any
  // comparison.
  if (text.size() != NotificationClicks::kTokenBytes * 2) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Equal tokens, compared in a time that does not depend on where they differ.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

bool system_random_bytes(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked, or fail with EINTR when a signal interrupts it;
    // the loop retries until the span is full, and any other error gives false.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

NotificationClicks::NotificationClicks(Clock clock, RandomSource random)
    : clock_(std::move(clock)), random_(std::move(random)) {}

bool NotificationClicks::expired(const Entry& entry, std::int64_t now) const {
  // Written so that no time read from a file can overflow it.
  return entry.issued < now - std::chrono::duration_cast<std::chrono::seconds>(kLifetime).count();
}

Result<std::string, std::string> NotificationClicks::issue(std::string_view key, json extras) {
  std::array<std::uint8_t, kTokenBytes> bytes{};
  if (!random_(bytes)) return unexpected(std::string("no random bytes for the notification's token"));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // The high nibble comes first, so the byte 0x3a gives "3a".
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xf];
  }
  const std::int64_t now = unix_seconds(clock_());
  // Removing the same key before pushing keeps at most one token per key, and expired entries go
  // in the same pass.
  std::erase_if(entries_, [&](const Entry& entry) { return entry.key == key || expired(entry, now); });
  entries_.push_back(Entry{token, std::string(key), now, std::move(extras)});
  // Trimming from the front removes the oldest entries, since new ones are always appended.
  if (entries_.size() > kKept) entries_.erase(entries_.begin(), entries_.end() - kKept);
  return token;
}

std::optional<json> NotificationClicks::consume(std::string_view token) {
  if (!is_token(token)) return std::nullopt;
  const std::int64_t now = unix_seconds(clock_());
  std::optional<json> extras;
  std::erase_if(entries_, [&](Entry& entry) {
    if (same_token(entry.token, token)) {
      // A matching entry that has expired is still removed, but it yields nothing.
      if (!expired(entry, now)) extras = std::move(entry.extras);
      return true;
    }
    // Every other expired entry is dropped on the way.
    return expired(entry, now);
  });
  return extras;
}

std::string NotificationClicks::serialize() const {
  json list = json::array();
  for (const Entry& entry : entries_) {
    list.push_back(json{{"token", entry.token}, {"key", entry.key}, {"issued", entry.issued},
                        {"extras", entry.extras}});
  }
  return list.dump();
}

void NotificationClicks::restore(std::string_view text) {
  entries_.clear();
  // With exceptions off, bad text parses to a discarded value, which is not an array, so no
  // entries come back.
  const json list = json::parse(text.begin(), text.end(), nullptr, false);
  if (!list.is_array()) return;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    const auto token = item.find("token");
    const auto key = item.find("key");
    const auto issued = item.find("issued");
    const auto extras = item.find("extras");
    if (token == item.end() || !token->is_string() || !is_token(token->get<std::string>())) continue;
    if (key == item.end() || !key->is_string()) continue;
    if (issued == item.end() || !issued->is_number_integer()) continue;
    if (extras == item.end() || !extras->is_object()) continue;
    entries_.push_back(Entry{token->get<std::string>(), key->get<std::string>(), issued->get<std::int64_t>(), *extras});
  }
  if (entries_.size() > kKept) entries_.erase(entries_.begin(), entries_.end() - kKept);
}

}  // namespace larkspire::shell
