/*
 * Decides which URL schemes may leave the shell and builds the text that is handed to the system
 * opener. For mailto: URLs the query is rebuilt so that only the five mail fields survive.
 * open_external passes that text to a UrlOpener and logs any failure. RateBoundedOpener wraps
 * another opener and keeps a deque of recent hand-over times, refusing calls once the limit is
 * reached inside the sliding window.
 */
#include "shell/navigation/external_opener.h"

#include <algorithm>

namespace larkspire::shell {
namespace {

constexpr std::array<std::string_view, 5> kMailtoFields = {"to", "cc", "bcc", "subject", "body"};

// Returns -1 for any character that is not a hex digit, so the caller can leave a malformed escape
// as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field name as a mail program reads it: percent-decoded, ASCII lower case.
std::string decoded_field_name(std::string_view name) {
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // An escape is decoded only when both digits exist and are hex. A trailing "%4" or "%zz" is
    // copied literally, character by character.
    if (c == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 && hex_value(name[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
      i += 2;
    }
    // Lower-casing comes after decoding, so an encoded capital letter such as "%53" for 'S' also
    // ends up as 's'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    decoded += c;
  }
  return decoded;
}

// The same URL with only the mail fields in its query and no fragment; the
// rest (the addresses, and an authority if the text had one) stays as parsed.
std::string rebuilt_mailto(const url::Url& target) {
  // The copy keeps the scheme, addresses and any authority. Only the query and fragment are
  // cleared here and then rebuilt.
  url::Url rebuilt = target;
  rebuilt.fragment.reset();
  rebuilt.query.reset();
  if (!target.query) return rebuilt.href();
  std::string kept;
  std::string_view rest = *target.query;
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    const std::size_t equals = field.find('=');
    // A field without '=' is dropped, even if its name is an allowed one.
    if (equals != std::string_view::npos) {
      const std::string name = decoded_field_name(field.substr(0, equals));
      if (std::find(kMailtoFields.begin(), kMailtoFields.end(), name) != kMailtoFields.end()) {
        // The decoded, lower-cased name is written out, but the value is kept raw. For example,
        // "Subject=Hi&attach=x&to=a" becomes "subject=Hi&to=a".
        kept += (kept.empty() ? "" : "&") + name + "=" + std::string(field.substr(equals + 1));
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  // If no field survives, the query stays unset, so the result has no trailing '?'.
  if (!kept.empty()) rebuilt.query = std::move(kept);
  return rebuilt.href();
}

}  // namespace

bool is_external_scheme(std::string_view scheme) {
  return std::find(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), scheme) != EXTERNAL_SCHEMES.end();
}

std::string hand_over_text(const url::Url& target) {
  return target.scheme == "mailto" ? rebuilt_mailto(target) : target.href();
}

void open_external(UrlOpener& opener, const url::Url& target) {
  opener.open(hand_over_text(target), [](Status<std::string> opened) {
    if (!opened) log_line("failed to open external URL: " + opened.error());
  });
}

void RateBoundedOpener::open(const std::string& url_text, Done done) {
  // This is a sliding window: timestamps at least kWindow old are discarded first. For example,
  // after five opens at 0–400 ms, an open at 900 ms fails, while one at 1000 ms succeeds because
  // the 0 ms entry drops out.
  const auto now = clock_();
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  if (recent_.size() >= kLimit) {
    // A refused call records no timestamp, so repeated refusals do not extend the block.
    done(unexpected(std::string(kOverLimitError)));
    return;
  }
  recent_.push_back(now);
  inner_.open(url_text, std::move(done));
}

}  // namespace larkspire::shell
