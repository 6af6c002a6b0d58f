// The eight commands that pages may call, with their argument decoding and
// their answers. The permission check has already run when a call gets here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/desktop/notifications.h"
#include "shell/platform_services.h"

namespace larkspire::shell {

struct CommandAnswer {
  bool ok = false;
  nlohmann::json value;  // when ok
  std::string error;     // otherwise: the text the page's promise rejects with

  static CommandAnswer success(nlohmann::json value) { return {true, std::move(value), {}}; }
  static CommandAnswer failure(std::string text) { return {false, nullptr, std::move(text)}; }
};
using Responder = std::function<void(CommandAnswer)>;

struct CommandContext {
  UrlOpener& opener;
  NotificationService& notifications;
  MainWindow& main_window;
  NotifyRateLimiter& limiter;
  PortalProbe& probe;
};

bool is_command_name(std::string_view name);

// Runs a command and answers exactly once through `respond`: at once, except
// native_notify, native_open_external and native_probe_portal, which answer when
// the notification service, the opener or the probe has.
// Returns false, answering nothing, for names that are not commands.
bool invoke_command(std::string_view name, const nlohmann::json& args, CommandContext& context,
                    Responder respond);

}  // namespace larkspire::shell
