// Downloads of the main web view: which ones may start, the names they get in
// the download folder, and the notifications when they end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/platform_services.h"
#include "shell/identity/portal_address.h"

namespace larkspire::shell {

inline constexpr std::string_view DOWNLOAD_FINISHED_TITLE = "Файл загружен";
inline constexpr std::string_view DOWNLOAD_FAILED_TITLE = "Не удалось загрузить файл";
// The name of a file whose server suggests nothing usable.
inline constexpr std::string_view FALLBACK_DOWNLOAD_NAME = "download";
// Cleaned names stay below the file system's 255 bytes with room for " (n)"
// and the engine's own intermediate suffix.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
// The notification extra that carries the downloaded file's path.
inline constexpr std::string_view DOWNLOAD_PATH_EXTRA = "download";

// The server's suggested name made safe as a file name in the download
// folder: no path separators or control characters, no leading dot, not
// blank, at most kMaxDownloadNameBytes bytes cut at a character boundary
// (the extension kept), valid UTF-8.
std::string clean_download_name(std::string_view suggested);

// "report.pdf" with number 0 is itself, with 1 "report (1).pdf"; compound
// archive extensions stay whole ("logs (1).tar.gz").
std::string numbered_download_name(std::string_view clean_name, unsigned number);

// How many numbered names a finished download tries before it gives up.
inline constexpr unsigned kMaxNumberedDownloadNames = 10000;

// Gives a finished download its name in the download folder: the numbered
// names in order, each offered to `take`, which must claim the name atomically
// (rename without replacing) and answer 0 or an errno value. A taken name
// (EEXIST) moves on to the next number; any other error ends the search.
// The name taken, or the last error.
Result<std::string, int> claim_download_name(std::string_view clean_name,
                                             const std::function<int(const std::string&)>& take,
                                             unsigned max_numbers = kMaxNumberedDownloadNames);

// How a download began, as the platform saw it.
struct DownloadStart {
  std::string_view url;                     // what is downloaded
  bool from_main_view = false;              // started in the main window's web view
  std::string_view page_url;                // the main web view's page at that moment
  std::optional<std::string_view> referrer; // the request's Referer, when it has one
  bool chosen_by_user = false;              // the user picked a download item of the context menu
};

// Nothing when the download may go ahead, else why not (for the log).
// Only http and https; only in the main web view; a page of the portal (or the
// user's own choice in the context menu) must have started it: a frame of
// another origin, such as an embedded player, may not.
std::optional<std::string> download_refusal(const DownloadStart& start, const PortalAddress& portal);

// Bounds the downloads that pages start on their own (the user's menu choices
// are not counted): at most kLimit in any kWindow. Main thread only.
class PageDownloadLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kLimit = 20;
  static constexpr std::chrono::seconds kWindow{60};

  explicit PageDownloadLimiter(Clock clock = [] { return std::chrono::steady_clock::now(); });
  // True when one more download fits, and counts it.
  bool try_acquire();

 private:
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> started_;
};

// Whether a download the engine reports as finished holds all the server
// announced: a connection cut before the announced length is a failure. An
// encoded body (gzip) or an unknown length cannot be checked and counts as whole.
bool download_complete(std::optional<std::uint64_t> announced_length, bool content_encoded,
                       std::uint64_t received_length);

// The notifications of a finished and a failed download (no rate limit applies to them).
NotificationRequest download_finished_notification(std::string_view file_name, std::string_view path);
NotificationRequest download_failed_notification(std::string_view file_name);

// The click on a finished download's notification: the file to show, if any.
std::optional<std::string> downloaded_file_to_show(std::string_view action,
                                                   const std::optional<nlohmann::json>& extras);

}  // namespace larkspire::shell
