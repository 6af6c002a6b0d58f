/*
 * Decodes and dispatches the page bridge commands, and each one answers through a Responder.
 * invoke_command filters names through is_command_name and then picks a handler. portal_url, the
 * permission commands, set_badge and clear_session answer before returning. open_external, notify
 * and probe pass respond into the opener's, notification service's or probe's callback and answer
 * from there. Every argument error shares the text format built by argument_error, and all
 * services come from the CommandContext references.
 */
#include "shell/bridge/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include "common/strict_json.h"
#include "common/unicode_text.h"
#include "shell/desktop/badge.h"
#include "shell/navigation/external_opener.h"
#include "shell/identity/portal_address.h"

namespace larkspire::shell {
namespace {

using nlohmann::json;

// These are the only names is_command_name accepts. A name added here also needs its own branch in
// invoke_command, or it falls into the final else there and clears the badge.
constexpr std::array<std::string_view, 8> kCommands = {
    "portal_url",       "native_open_external",         "native_notify",
    "native_notification_permission", "native_request_notification_permission", "native_set_badge",
    "native_clear_session", "native_probe_portal"};

// The connection page's probe waits this long at most.
constexpr std::int64_t kProbeLimitMs = 12000;

// For example, ("native_set_badge", "count", "x") gives "invalid args `count` for command
// `native_set_badge`: x".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

// The argument named `key`, or the argument error for a missing one.
Result<const json*, std::string> required_argument(const json& args, std::string_view command, std::string_view key) {
  // When args is not an object (null or an array), the caller gets the same missing-key error as
  // for an absent key.
  if (args.is_object()) {
    const auto found = args.find(std::string(key));
    // The pointer goes into args, so it is valid only while args lives.
    if (found != args.end()) return &*found;
  }
  return unexpected(argument_error(command, key, "missing required key " + std::string(key)));
}

void open_external_command(const json& args, CommandContext& context, Responder respond) {
  constexpr std::string_view name = "native_open_external";
  const auto url_value = required_argument(args, name, "url");
  if (!url_value) return respond(CommandAnswer::failure(url_value.error()));
  if (!(*url_value)->is_string()) {
    return respond(CommandAnswer::failure(argument_error(
        name, "url", "invalid type: " + larkspire::json::describe(**url_value) + ", expected a string")));
  }
  // Surrounding white space is trimmed before parsing. Text that does not parse is refused with a
  // fixed user-facing text that leaves out the parser's detail.
  const auto parsed = url::parse(text::trim_white_space((*url_value)->get_ref<const std::string&>()));
  if (!parsed) return respond(CommandAnswer::failure("Некорректная ссылка"));
  // Only schemes that is_external_scheme accepts reach the opener.
  if (!is_external_scheme(parsed->scheme)) {
    return respond(CommandAnswer::failure("Ссылку этого типа нельзя открыть из приложения"));
  }
  // respond is copied into the callback, which answers once the opener reports. An opener error is
  // appended to the user-facing prefix.
  context.opener.open(hand_over_text(*parsed), [respond](Status<std::string> opened) {
    respond(opened ? CommandAnswer::success(nullptr)
                   : CommandAnswer::failure("Не удалось открыть ссылку: " + opened.error()));
  });
}

CommandAnswer set_badge_command(const json& args, CommandContext& context) {
  constexpr std::string_view name = "native_set_badge";
  const auto count = required_argument(args, name, "count");
  if (!count) return CommandAnswer::failure(count.error());
  const json& value = **count;
  // Only unsigned JSON integers up to 4294967295 pass. A negative or fractional number, a larger
  // one, or a string gets the u32 argument error.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return CommandAnswer::failure(
        argument_error(name, "count", "invalid value: " + larkspire::json::describe(value) + ", expected u32"));
  }
  // The count is clamped twice. For example, 5000000 becomes 99999 here, and set_dock_badge then
  // shows it as "99".
  const auto clamped = std::min<std::uint64_t>(value.get<std::uint64_t>(), kMaxBadgeCount);
  const auto set = set_dock_badge(context.main_window, static_cast<std::uint32_t>(clamped));
  return set ? CommandAnswer::success(nullptr) : CommandAnswer::failure(set.error());
}

void notify_command(const json& args, CommandContext& context, Responder respond) {
  constexpr std::string_view name = "native_notify";
  const auto payload_value = required_argument(args, name, "payload");
  if (!payload_value) return respond(CommandAnswer::failure(payload_value.error()));
  // Decoding errors are wrapped as argument errors for "payload", while errors from
  // prepare_notification pass through unchanged.
  const auto payload = decode_notify_payload(**payload_value);
  if (!payload) return respond(CommandAnswer::failure(argument_error(name, "payload", payload.error())));
  auto prepared = prepare_notification(*payload, context.limiter);
  if (!prepared) return respond(CommandAnswer::failure(prepared.error()));
  // When the prepared result holds no notification, the answer is success(false) and nothing is
  // shown. success(true) comes only after the service reports it has shown one.
  if (!prepared->has_value()) return respond(CommandAnswer::success(false));
  context.notifications.show(**prepared, [respond](Status<std::string> shown) {
    respond(shown ? CommandAnswer::success(true) : CommandAnswer::failure(shown.error()));
  });
}

// The portal's answer, asked by the shell itself: only the resolved portal address
// or the build's default may be probed, over http or https.
void probe_portal_command(const json& args, CommandContext& context, Responder respond) {
  constexpr std::string_view name = "native_probe_portal";
  const auto url_value = required_argument(args, name, "url");
  if (!url_value) return respond(CommandAnswer::failure(url_value.error()));
  if (!(*url_value)->is_string()) {
    return respond(CommandAnswer::failure(argument_error(
        name, "url", "invalid type: " + larkspire::json::describe(**url_value) + ", expected a string")));
  }
  // The trimmed text is kept as address for the answer, while the probe itself is given the
  // parser's href.
  const std::string address(text::trim_white_space((*url_value)->get_ref<const std::string&>()));
  const auto parsed = url::parse(address);
  // Serialised origins are compared, so scheme, host and port must all match. The lambda runs only
  // after the condition below has checked parsed.
  const auto allowed_origin = [&](const PortalAddress& portal) {
    return parsed->origin().serialize() == portal.origin().serialize();
  };
  // Two origins qualify: the currently resolved portal and the one resolved with no override. Any
  // other origin, or a scheme other than http or https, is refused.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") ||
      !(allowed_origin(resolve_portal_url()) || allowed_origin(resolve_portal_url_from(std::nullopt)))) {
    return respond(CommandAnswer::failure(argument_error(name, "url", "not the portal's address")));
  }
  // timeoutMs is optional, and a non-integer value leaves the limit at 12000 ms. An integer is
  // clamped to 1..12000, so 0 becomes 1 and 60000 becomes 12000.
  std::int64_t limit = kProbeLimitMs;
  if (args.is_object()) {
    const auto timeout = args.find("timeoutMs");
    if (timeout != args.end() && timeout->is_number_integer()) {
      limit = std::clamp<std::int64_t>(timeout->get<std::int64_t>(), 1, kProbeLimitMs);
    }
  }
  context.probe.probe(parsed->href(), std::chrono::milliseconds(limit),
                      [respond, address, probed = parsed->href()](const PortalProbe::Outcome& outcome) {
                        // The answer is always a success. An unreachable portal is carried inside
                        // it as a classified failure and logged with the probed href.
                        std::optional<ConnectionFailure> failure;
                        if (!outcome.reachable) {
                          // The page words "offline" itself, from its own view of the network.
                          failure = classify_failure(outcome.cause, outcome.certificate, true, outcome.through_proxy);
                          log_line("connection page: the portal at " + probed +
                                   " does not answer: " + failure_log_name(*failure));
                        }
                        respond(CommandAnswer::success(probe_answer(failure, address)));
                      });
}

}  // namespace

// A linear scan that needs an exact match, so a different case or trailing white space gives
// false.
bool is_command_name(std::string_view name) {
  for (const std::string_view command : kCommands) {
    if (command.size() == name.size() && command == name) return true;
  }
  return false;
}

// Returns true for every listed name, even when the handler answers with a failure.
bool invoke_command(std::string_view name, const json& args, CommandContext& context, Responder respond) {
  if (!is_command_name(name)) return false;
  if (name == "portal_url") {
    respond(CommandAnswer::success(resolve_portal_url().href()));
  } else if (name == "native_open_external") {
    open_external_command(args, context, std::move(respond));
  } else if (name == "native_notify") {
    notify_command(args, context, std::move(respond));
  } else if (name == "native_notification_permission" || name == "native_request_notification_permission") {
    // Both permission commands answer "granted" without asking anything.
    respond(CommandAnswer::success("granted"));
  } else if (name == "native_probe_portal") {
    probe_portal_command(args, context, std::move(respond));
  } else if (name == "native_set_badge") {
    respond(set_badge_command(args, context));
  } else {  // native_clear_session: the badge only; cookies and storage stay.
    const auto cleared = set_dock_badge(context.main_window, 0);
    respond(cleared ? CommandAnswer::success(nullptr) : CommandAnswer::failure(cleared.error()));
  }
  return true;
}

}  // namespace larkspire::shell
