/*
 * Combines caller classification with the permission table to give one allow-or-deny verdict, and
 * wraps a command's result in the JSON envelope.
 */
#include "shell/bridge/ipc_gate.h"

namespace larkspire::shell {

IpcGateVerdict check_ipc_call(const IpcCallFacts& facts) {
  IpcGateVerdict verdict;
  // An unknown origin, an origin that classify_caller rejects, or a command not granted in that
  // window all leave allowed false.
  if (!facts.origin) return verdict;
  const auto caller = classify_caller(*facts.origin);
  if (!caller) return verdict;
  if (!is_command_allowed(facts.command, facts.window_label, *caller)) return verdict;
  verdict.allowed = true;
  verdict.caller = *caller;
  return verdict;
}

// value_or_error_json is inserted as it is, so it must already be JSON, such as a quoted string
// for an error.
std::string ipc_answer_body(bool ok, const std::string& value_or_error_json) {
  return ok ? "{\"ok\":true,\"value\":" + value_or_error_json + "}"
            : "{\"ok\":false,\"error\":" + value_or_error_json + "}";
}

}  // namespace larkspire::shell
