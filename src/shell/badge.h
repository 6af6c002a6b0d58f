// The unread count on the launcher icon.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "shell/platform_services.h"

namespace larkspire::shell {

inline constexpr std::uint32_t kMaxBadgeCount = 99999;

// 0 removes the badge; 1..99 show the number; larger counts show 99.
Status<std::string> set_dock_badge(MainWindow& main_window, std::uint32_t count);

}  // namespace larkspire::shell
