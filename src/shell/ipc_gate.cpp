/*
 * Decides whether an IPC request from a page may run its command, from the request's method,
 * Origin and Content-Type headers and the calling window's label. The command name is taken from
 * the path first, so even a refused verdict names it. The checks then stop at the first failure,
 * leaving allowed false. ipc_answer_body wraps a command's already serialised JSON result or error
 * in the reply envelope.
 */
#include "shell/ipc_gate.h"

namespace larkspire::shell {
namespace {

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "application/json" with any parameters (such as charset).
bool is_json_media_type(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  // Only the part before the first ';' is compared, trimmed and ignoring ASCII case:
  // "Application/JSON; charset=utf-8" passes, "text/json" does not.
  return equals_ignoring_ascii_case(trim_ascii(content_type.substr(0, semicolon)), "application/json");
}

}  // namespace

IpcGateVerdict check_ipc_request(const IpcRequestFacts& facts) {
  IpcGateVerdict verdict;
  std::string_view path = facts.path;
  // Only one leading slash is removed: "/native_notify" gives "native_notify".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  verdict.command = std::string(path);
  if (facts.method != "POST") return verdict;
  if (!facts.origin || !facts.content_type || !is_json_media_type(*facts.content_type)) return verdict;
  const auto caller = classify_caller(*facts.origin);
  if (!caller) return verdict;
  if (!is_command_allowed(verdict.command, facts.window_label, *caller)) return verdict;
  verdict.allowed = true;
  verdict.caller = *caller;
  return verdict;
}

// value_or_error_json is inserted unchanged, so it must already be valid JSON for the body to
// parse.
std::string ipc_answer_body(bool ok, const std::string& value_or_error_json) {
  return ok ? "{\"ok\":true,\"value\":" + value_or_error_json + "}"
            : "{\"ok\":false,\"error\":" + value_or_error_json + "}";
}

}  // namespace larkspire::shell
