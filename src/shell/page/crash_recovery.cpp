/*
 * Chooses between reloading and an error page from how many web-process ends fall within the last
 * kWindow, and fills in the error page template. Each CrashRecovery keeps its own queue of end
 * times. The text helpers give each end kind its wording for the page and for the log.
 */
#include "shell/page/crash_recovery.h"

#include "common/unicode_text.h"

namespace larkspire::shell {
namespace {

void replace_all(std::string& text, std::string_view mark, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the mark is not replaced
  // again.
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
}

}  // namespace

// Ends at least kWindow old are dropped first. Ends at 0, 10 and 30 s make the third call answer
// ShowErrorPage, while ends at 0, 70 and 80 s leave two in the queue and reload.
CrashResponse CrashRecovery::on_end(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() >= kCrashesForErrorPage ? CrashResponse::ShowErrorPage : CrashResponse::Reload;
}

std::string_view end_reason_text(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed: return "Процесс страницы завершился с ошибкой.";
    case WebProcessEnd::OutOfMemory: return "Странице не хватило памяти.";
    case WebProcessEnd::Ended: return "Работа страницы была прервана.";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::string_view end_reason_log_name(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed: return "crashed";
    case WebProcessEnd::OutOfMemory: return "exceeded its memory limit";
    case WebProcessEnd::Ended: return "was terminated";
  }
  return "";
}

std::string crash_page_html(std::string_view page_template, WebProcessEnd end, std::string_view reload_url) {
  std::string page(page_template);
  // The URL last, so that a mark inside it is not replaced again.
  replace_all(page, "{{REASON}}", text::escape_html(end_reason_text(end)));
  replace_all(page, "{{RELOAD_URL}}", text::escape_html(reload_url));
  return page;
}

}  // namespace larkspire::shell
