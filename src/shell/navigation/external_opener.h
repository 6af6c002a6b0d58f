// Outside links: the schemes that may leave the shell, and the hand-over.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "shell/platform_services.h"
#include "url/url.h"

namespace larkspire::shell {

inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"tel", "http", "https", "mailto"};

bool is_external_scheme(std::string_view scheme);

// The text handed to the system for a URL: its serialised form, except that a
// mailto: URL keeps only the fields mail programs need (to, cc, bcc, subject,
// body), so that a page cannot ask a mail program to attach a file.
std::string hand_over_text(const url::Url& target);

// Hands the URL to the opener; a failure is logged when it is known.
void open_external(UrlOpener& opener, const url::Url& target);

// Bounds how fast URLs can leave the shell, whatever asked for them: at most
// kLimit hand-overs in any kWindow. Over the bound the open fails at once with
// kOverLimitError and the wrapped opener is not called.
class RateBoundedOpener final : public UrlOpener {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kLimit = 5;
  static constexpr std::chrono::milliseconds kWindow{1000};
  static constexpr std::string_view kOverLimitError = "too many outside links in a short time";

  explicit RateBoundedOpener(UrlOpener& inner, Clock clock = [] { return std::chrono::steady_clock::now(); })
      : inner_(inner), clock_(std::move(clock)) {}
  void open(const std::string& url_text, Done done) override;

 private:
  UrlOpener& inner_;
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> recent_;  // main thread only
};

}  // namespace larkspire::shell
