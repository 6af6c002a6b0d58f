// What the shell does when the page's web process ends: reload the page at once
// after a first crash, show an error page when it keeps crashing (never a loop).
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace larkspire::shell {

enum class WebProcessEnd { Crashed, OutOfMemory, Ended };
enum class CrashResponse { Reload, ShowErrorPage };

class CrashRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCrashesForErrorPage = 3;
  static constexpr Clock::duration kWindow = std::chrono::seconds(60);

  // One more end of the web process at `now`.
  CrashResponse on_end(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// The reason as the error page says it, and as the log line names it.
std::string_view end_reason_text(WebProcessEnd end);
std::string_view end_reason_log_name(WebProcessEnd end);

// The error page from its template: "{{REASON}}" and "{{RELOAD_URL}}" replaced,
// each escaped for HTML text and attributes.
std::string crash_page_html(std::string_view page_template, WebProcessEnd end, std::string_view reload_url);

}  // namespace larkspire::shell
