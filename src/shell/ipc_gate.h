// The gate in front of the commands: every IPC request from a page is checked
// here, before anything else happens, from facts that page code cannot forge
// (the engine's Origin header and the web view the request came from).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/permissions.h"

namespace larkspire::shell {

struct IpcRequestFacts {
  std::string_view method;
  std::optional<std::string_view> origin;        // the Origin header, if any
  std::optional<std::string_view> content_type;  // the Content-Type header, if any
  std::string_view window_label;                 // label of the window holding the calling web view ("" if none)
  std::string_view path;                         // "/native_notify"
};

struct IpcGateVerdict {
  bool allowed = false;
  std::string command;  // the command named by the path
  CallerPage caller;    // when allowed
};

IpcGateVerdict check_ipc_request(const IpcRequestFacts& facts);

// The answer body of an allowed call: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string ipc_answer_body(bool ok, const std::string& value_or_error_json);

}  // namespace larkspire::shell
