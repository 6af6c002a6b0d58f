/*
 * Implements the download rules of the main web view: the refusal check on how a download started,
 * a sliding-window limit on page-started downloads, cleaning and numbering of file names, the
 * completeness check, and the notifications. Names go from clean_download_name to
 * claim_download_name, which offers the candidates of numbered_download_name in order to a claim
 * the caller supplies. extension_start decides where " (n)" goes and what survives truncation. The
 * finished notification carries the path as a JSON string extra, which downloaded_file_to_show
 * reads back from a tapped notification.
 */
#include "shell/page/downloads.h"

#include <array>
#include <cerrno>

#include "common/unicode_text.h"
#include "shell/navigation/link_policy.h"
#include "url/url.h"

namespace larkspire::shell {
namespace {

// An extension longer than this, or with a blank in it, is part of the name ("Отчёт v2.5 final").
constexpr std::size_t kMaxExtensionBytes = 16;
// Checked before the last dot, so "logs.tar.gz" splits as "logs" and ".tar.gz" rather than
// "logs.tar" and ".gz".
constexpr std::array<std::string_view, 5> COMPOUND_EXTENSIONS = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst",
                                                                  ".tar.lz"};

// C0 controls, DEL and the C1 range 0x80 to 0x9F are dropped from names.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Encodes one scalar value; U+FFFD, for example, takes the three-byte branch and becomes EF BF BD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Where the extension begins (name.size() when there is none). A leading dot is no extension.
std::size_t extension_start(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const std::string_view compound : COMPOUND_EXTENSIONS) {
    // The name must be longer than the compound extension, so ".tar.gz" alone has no extension.
    if (lower.size() > compound.size() && lower.ends_with(compound)) return name.size() - compound.size();
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  const std::string_view extension = name.substr(dot);
  // A lone trailing dot ("name."), or an extension that is too long or has a blank in it, counts
  // as none.
  if (extension.size() > kMaxExtensionBytes || extension.size() == 1 ||
      extension.find_first_of(" \t") != std::string_view::npos) {
    return name.size();
  }
  return dot;
}

// The longest prefix of valid UTF-8 text within max_bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

std::string_view without_leading_dots_and_blanks(std::string_view name) {
  // Trims and strips leading dots until a pass changes nothing. " . .hidden " becomes " .hidden"
  // and then "hidden"; a name of only dots becomes empty.
  for (;;) {
    const std::string_view trimmed = text::trim_white_space(name);
    const std::size_t dots = trimmed.find_first_not_of('.');
    const std::string_view rest = dots == std::string_view::npos ? std::string_view{} : trimmed.substr(dots);
    if (rest.size() == name.size()) return name;
    name = rest;
  }
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  std::string cleaned;
  cleaned.reserve(suggested.size());
  for (std::size_t pos = 0; pos < suggested.size();) {
    char32_t c = 0;
    const std::size_t length = text::decode_scalar(suggested, pos, c);
    if (length == 0) {
      append_utf8(cleaned, 0xFFFD);  // a byte that is not UTF-8
      ++pos;
      continue;
    }
    pos += length;
    // Separators become "_" so the name cannot reach into another folder; control characters are
    // dropped entirely.
    if (c == '/' || c == '\\') {
      cleaned += '_';
    } else if (!is_control(c)) {
      append_utf8(cleaned, c);
    }
  }
  std::string_view name = without_leading_dots_and_blanks(cleaned);
  if (name.empty()) return std::string(FALLBACK_DOWNLOAD_NAME);
  if (name.size() <= kMaxDownloadNameBytes) return std::string(name);

  // Only a too-long name is split. For 250 bytes ending in ".pdf", the stem is cut to 196 bytes
  // and trimmed, then ".pdf" is added back.
  const std::size_t split = extension_start(name);
  const std::string_view extension = name.substr(split);
  const std::string_view stem =
      text::trim_white_space(cut_at_boundary(name.substr(0, split), kMaxDownloadNameBytes - extension.size()));
  // A name that is nearly all extension leaves no stem, so the whole name is cut instead.
  if (stem.empty()) return std::string(cut_at_boundary(name, kMaxDownloadNameBytes));
  return std::string(stem) + std::string(extension);
}

std::string numbered_download_name(std::string_view clean_name, unsigned number) {
  if (number == 0) return std::string(clean_name);
  const std::size_t split = extension_start(clean_name);
  // A name without an extension, such as "archive", gets " (1)" at its end.
  return std::string(clean_name.substr(0, split)) + " (" + std::to_string(number) + ")" +
         std::string(clean_name.substr(split));
}

Result<std::string, int> claim_download_name(std::string_view clean_name,
                                             const std::function<int(const std::string&)>& take,
                                             unsigned max_numbers) {
  // With max_numbers 0, take is never called and EEXIST is returned.
  int error = EEXIST;
  for (unsigned number = 0; number < max_numbers; ++number) {
    std::string candidate = numbered_download_name(clean_name, number);
    error = take(candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) break;
  }
  return unexpected(error);
}

std::optional<std::string> download_refusal(const DownloadStart& start, const PortalAddress& portal) {
  const auto target = url::parse(start.url);
  if (!target || (target->scheme != "http" && target->scheme != "https")) {
    return std::string("not an http or https URL");
  }
  if (!start.from_main_view) return std::string("not started in the main window");
  // The user's own menu choice skips the origin checks, but not the scheme and main-view checks
  // above.
  if (start.chosen_by_user) return std::nullopt;
  const auto page = url::parse(start.page_url);
  if (!page || !is_portal_origin(*page, portal)) return std::string("started while the page is not the portal");
  if (start.referrer) {
    // A frame's requests carry its own origin as the referrer (at least), so an
    // embedded player that starts a download shows up here.
    const auto referrer = url::parse(*start.referrer);
    if (!referrer || !is_portal_origin(*referrer, portal)) return std::string("started by a page of another origin");
    return std::nullopt;
  }
  // No referrer (a page that withholds it): only the portal's own files.
  if (!is_portal_origin(*target, portal)) return std::string("started by a page of another origin");
  return std::nullopt;
}

PageDownloadLimiter::PageDownloadLimiter(Clock clock) : clock_(std::move(clock)) {}

bool PageDownloadLimiter::try_acquire() {
  const auto now = clock_();
  while (!started_.empty() && now - started_.front() > kWindow) started_.pop_front();
  if (started_.size() >= kLimit) return false;
  started_.push_back(now);
  return true;
}

bool download_complete(std::optional<std::uint64_t> announced_length, bool content_encoded,
                       std::uint64_t received_length) {
  if (!announced_length || content_encoded) return true;
  return received_length == *announced_length;
}

NotificationRequest download_finished_notification(std::string_view file_name, std::string_view path) {
  NotificationRequest request;
  request.title = std::string(DOWNLOAD_FINISHED_TITLE);
  request.body = std::string(file_name);
  // A path that is not UTF-8 cannot travel as JSON text whole; its folder still can.
  request.extras.emplace_back(std::string(DOWNLOAD_PATH_EXTRA),
                              nlohmann::json(std::string(path)).dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace));
  return request;
}

NotificationRequest download_failed_notification(std::string_view file_name) {
  NotificationRequest request;
  request.title = std::string(DOWNLOAD_FAILED_TITLE);
  request.body = std::string(file_name);
  return request;
}

std::optional<std::string> downloaded_file_to_show(std::string_view action,
                                                   const std::optional<nlohmann::json>& extras) {
  // Only a "tap" whose extras are an object holding a string under DOWNLOAD_PATH_EXTRA yields a
  // path; anything else shows nothing.
  if (action != "tap" || !extras || !extras->is_object()) return std::nullopt;
  const auto path = extras->find(std::string(DOWNLOAD_PATH_EXTRA));
  if (path == extras->end() || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

}  // namespace larkspire::shell
