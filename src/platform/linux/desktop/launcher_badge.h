// The launcher's unread count (com.canonical.Unity.LauncherEntry Update
// signals), sent no faster than the session bus takes them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "common/result.h"

namespace larkspire::linux_platform {

class LauncherBadge {
 public:
  explicit LauncherBadge(GDBusConnection* session_bus);
  // Sends the label (nothing removes the badge), or keeps it as the one to send
  // once the bus has taken the earlier ones. Main thread only.
  Status<std::string> set(std::optional<std::string> label);

  struct State;  // shared with the bus's flush callbacks

 private:
  std::shared_ptr<State> state_;
};

}  // namespace larkspire::linux_platform
