// The gate in front of the commands: every IPC call from a page is checked
// here, before anything else happens, from facts that page code cannot forge
// (the document's origin as the shell's own script world reads it, and the
// window whose web view carries the call).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge/permissions.h"

namespace larkspire::shell {

struct IpcCallFacts {
  std::optional<std::string_view> origin;  // the calling document's origin, if known
  std::string_view window_label;           // label of the window holding the calling web view ("" if none)
  std::string_view command;                // "native_notify"
};

struct IpcGateVerdict {
  bool allowed = false;
  CallerPage caller;  // when allowed
};

IpcGateVerdict check_ipc_call(const IpcCallFacts& facts);

// The answer of an allowed call: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string ipc_answer_body(bool ok, const std::string& value_or_error_json);

}  // namespace larkspire::shell
