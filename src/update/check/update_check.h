// The update check that runs once per start: ask the feed, ask the user, then
// download, verify, install and relaunch. Every failure ends the check with one
// log line; the user never sees an error.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/check/update_error.h"
#include "update/check/update_lifetime.h"
#include "update/check/update_service.h"

namespace larkspire::update {

inline constexpr std::string_view kUpdatePromptTitle = "Обновление Ларкспайр";
inline constexpr std::string_view kUpdateAcceptLabel = "Обновить";
inline constexpr std::string_view kUpdateDismissLabel = "Позже";

// "Доступна версия 2.0.0 (сейчас установлена 1.9.3).\n\nОбновить приложение сейчас? …"
std::string update_prompt_message(std::string_view new_version, std::string_view current_version);

// Asks the user whether to update now. Blocks the calling (worker) thread until the
// answer arrives; an error when no answer can come (the shell is closing).
class UpdatePrompt {
 public:
  virtual ~UpdatePrompt() = default;
  virtual Result<bool, std::string> ask(const std::string& new_version, const std::string& current_version) = 0;
};

// What one check needs; each step is a seam so that tests can replace it.
struct UpdateCheckSteps {
  std::function<Result<UpdateService, UpdateError>()> make_client;
  UpdatePrompt* prompt = nullptr;
  std::function<Status<UpdateError>(const UpdateOffer&, std::span<const std::uint8_t>)> install;
  std::function<void()> relaunch;
  // One message without the prefixes ("check failed: …").
  std::function<void(const std::string&)> log;
  // The shell's end: no installation or relaunch begins once it closes. Required.
  UpdateLifetime* lifetime = nullptr;
};

// The client as the shell builds it: the shipped settings and the running process,
// with the desktop's proxy settings when given.
Result<UpdateService, UpdateError> make_shipped_update_client(ProxyLookup proxy_lookup = {});

// Runs the check from the feed query on; blocking, on a worker thread. The caller
// does the start-up delay. Once the lifetime closes the check stops at its next step; an
// installation that has begun ends (installed or rolled back) and is not relaunched.
void run_update_check(const UpdateCheckSteps& steps);

}  // namespace larkspire::update
