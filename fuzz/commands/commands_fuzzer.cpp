// Feeds untrusted bytes through the command layer as a page would reach it: the
// IPC request (method, Origin, Content-Type, path, body) through the gate, the
// body through the strict JSON reader and the argument decoding of all the
// commands, the notification payload in its object and array forms, and the
// same text through the link policy. Aborts when:
// - a sanitizer (ASan, UBSan) reports a fault;
// - the gate lets through a name that is not a command;
// - a command answers other than exactly once, or fails with a text that is
//   not one of the documented ones;
// - anything reaches the opener whose scheme may not leave the shell, or a
//   mailto: that carries a field other than to, cc, bcc, subject and body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"

#include "common/strict_json.h"
#include "fakes.h"
#include "shell/bridge/commands.h"
#include "shell/navigation/external_opener.h"
#include "shell/bridge/ipc_gate.h"
#include "shell/navigation/link_policy.h"
#include "url/url.h"

using namespace larkspire;
using namespace larkspire::shell;

namespace {

constexpr std::array<std::string_view, 8> kCommands = {
    "portal_url",       "native_open_external",         "native_notify", "native_notification_permission",
    "native_request_notification_permission", "native_set_badge", "native_clear_session", "native_probe_portal"};

constexpr std::string_view kOpenerFailure = "xdg-open: Child process exited with code 3";
constexpr std::string_view kServiceFailure = "the notification daemon refused";

void check(bool condition) {
  if (!condition) __builtin_trap();
}

using larkspire::fuzz::split;

bool documented_error(std::string_view command, const std::string& error) {
  static const std::array<std::string_view, 6> fixed = {
      "Некорректная ссылка", "Ссылку этого типа нельзя открыть из приложения", "Недопустимый тип уведомления",
      "Некорректная ссылка уведомления", "Пустой заголовок уведомления", "main window missing"};
  for (const std::string_view text : fixed) {
    if (error == text) return true;
  }
  if (error == kServiceFailure) return command == "native_notify";
  if (error == "Не удалось открыть ссылку: " + std::string(kOpenerFailure)) return command == "native_open_external";
  return error.starts_with("invalid args `") &&
         error.find("` for command `" + std::string(command) + "`: ") != std::string::npos;
}

void check_opened(const std::vector<std::string>& opened) {
  for (const std::string& text : opened) {
    const auto parsed = url::parse(text);
    check(parsed.has_value() && is_external_scheme(parsed->scheme));
    if (parsed->scheme != "mailto" || !parsed->query) continue;
    std::string_view query = *parsed->query;
    for (;;) {
      const std::size_t amp = query.find('&');
      const std::string_view name = query.substr(0, std::min(query.find('='), amp));
      check(name == "to" || name == "cc" || name == "bcc" || name == "subject" || name == "body");
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const auto parts = split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), 5);

  // The gate, from the call's facts (parts 0 and 2 are unused, kept so that older seeds still line up).
  IpcCallFacts facts;
  if (!(flags & 0x01)) facts.origin = parts[1];
  facts.window_label = (flags & 0x04) ? "main" : "";
  facts.command = parts[3];
  const IpcGateVerdict verdict = check_ipc_call(facts);
  if (verdict.allowed) check(is_command_name(facts.command));

  // The command behind the gate: the named one when the gate names one, else one picked by the flags.
  const std::string_view command = is_command_name(facts.command) ? facts.command
                                                                  : kCommands[(flags >> 3) % kCommands.size()];
  const std::string_view body = parts[4];
  const auto parsed = json::parse_strict(body.empty() ? std::string_view("{}") : body);
  testing::RecordingOpener opener;
  testing::RecordingNotifications notifications;
  testing::FakeMainWindow window;
  if (flags & 0x40) opener.failure = std::string(kOpenerFailure);
  if (flags & 0x80) notifications.failure = std::string(kServiceFailure);
  window.present = (flags & 0x20) == 0;
  NotifyRateLimiter limiter([] { return std::chrono::steady_clock::time_point{}; });
  testing::FakeProbe probe;
  probe.outcome.reachable = (flags & 0x02) != 0;
  CommandContext context{opener, notifications, window, limiter, probe};
  if (parsed) {
    // As sent, and with the body as the notification payload (object or array form).
    std::vector<std::pair<std::string_view, nlohmann::json>> calls = {{command, *parsed}};
    calls.emplace_back("native_notify", nlohmann::json{{"payload", *parsed}});
    calls.emplace_back("native_open_external", nlohmann::json{{"url", *parsed}});
    for (auto& [name, args] : calls) {
      std::vector<CommandAnswer> answers;
      check(invoke_command(name, args, context, [&](CommandAnswer answer) { answers.push_back(std::move(answer)); }));
      check(answers.size() == 1);
      if (!answers[0].ok) check(documented_error(name, answers[0].error));
    }
  }
  // The same text as a navigation or a new-window request.
  const bool user_gesture = (flags & 0x10) != 0;
  static const PortalAddress portal = *url::parse("https://portal.larkspire.ru");
  (void)allow_navigation(body, portal, opener, user_gesture);
  (void)decide_new_window(body, portal, opener, window, user_gesture);
  for (const std::string& script : window.scripts) {
    check(script.starts_with("(function(){var h=\"/"));
  }
  check_opened(opener.opened);
  return 0;
}
