// Which pages may call which command: the eight permissions, the two
// capabilities and the check applied to every call before a command runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::shell {

// The page that calls: one of the shell's own pages, or a remote page by origin.
struct CallerPage {
  enum class Context { Local, Remote };
  Context context = Context::Remote;
  std::string origin;  // ASCII serialised origin as the engine reported it
};

struct Permission {
  std::string_view identifier;  // "allow-native-notify"
  std::string_view command;     // "native_notify"
};

struct Capability {
  std::string_view identifier;
  std::vector<std::string_view> windows;
  bool local = false;
  std::vector<std::string> remote_url_patterns;  // "*" stands for any text
  std::vector<std::string_view> permissions;
};

const std::vector<Permission>& all_permissions();
// The shipped capabilities, their remote patterns built from the default portal origin.
const std::vector<Capability>& all_capabilities();

// The calling page from the Origin header of an IPC request: the shell's own
// scheme on its local host is Local; any other tuple origin is Remote; "null",
// missing or malformed origins give nothing (never allowed).
std::optional<CallerPage> classify_caller(std::string_view origin_header);

bool is_command_allowed(std::string_view command, std::string_view window_label, const CallerPage& caller);

// URL-pattern matching in which "*" stands for any text (possibly empty).
bool matches_url_pattern(std::string_view pattern, std::string_view text);

}  // namespace larkspire::shell
