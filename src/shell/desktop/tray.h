// The tray icon's words and states: its menu, the unread count in its tooltip
// and status, and the autostart entry that starts the shell with the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace larkspire::shell {

inline constexpr std::string_view TRAY_TITLE = "Ларкспайр";
inline constexpr std::string_view TRAY_OPEN_LABEL = "Открыть Ларкспайр";
inline constexpr std::string_view TRAY_AUTOSTART_LABEL = "Запускать при входе в систему";
inline constexpr std::string_view TRAY_QUIT_LABEL = "Выйти";
inline constexpr std::string_view BACKGROUND_NOTICE_TITLE = "Ларкспайр работает в фоне";
inline constexpr std::string_view BACKGROUND_NOTICE_BODY =
    "Уведомления портала продолжат приходить. Открыть окно можно значком в области уведомлений, "
    "выйти — пунктом «Выйти» его меню или сочетанием Ctrl+Q.";

// The menu's items by their ids (0 is the root).
enum class TrayMenuItem : int { Open = 1, Autostart = 2, Separator = 3, Quit = 4 };

// "Ларкспайр" with nothing unread, else "Ларкспайр: 3 непрочитанных".
std::string tray_tooltip(std::uint32_t unread);
// "NeedsAttention" while something is unread, else "Active".
std::string_view tray_status(std::uint32_t unread);
// The unread count from the launcher badge's label ("" or nothing: none).
std::uint32_t unread_from_badge_label(std::string_view label);

inline constexpr std::string_view AUTOSTART_FILE_NAME = "ru.larkspire.larkspire.portal.desktop";
inline constexpr std::string_view BACKGROUND_OPTION = "--background";

// The XDG autostart entry that starts `program` (an absolute path) with --background.
std::string autostart_entry(std::string_view program);

}  // namespace larkspire::shell
