// The shell's own pages and its IPC channel: schemes, hosts and names.
#pragma once

#include <array>
#include <string_view>

namespace larkspire::shell {

inline constexpr std::array<std::string_view, 2> LOCAL_ASSET_SCHEMES = {"larkspire", "larkspire-asset"};
inline constexpr std::array<std::string_view, 3> LOCAL_HOSTS = {"localhost", "127.0.0.1", "larkspire.localhost"};
inline constexpr std::string_view LOCAL_PAGE_SCHEME = "larkspire";
inline constexpr std::string_view LOCAL_PAGE_ORIGIN = "larkspire://localhost";
inline constexpr std::string_view START_PAGE = "larkspire://localhost/index.html";
// The IPC channel: a script message handler that only the shell's own script
// world (not the page's) can reach.
inline constexpr std::string_view IPC_SCRIPT_WORLD = "larkspire-ipc";
inline constexpr std::string_view IPC_MESSAGE_HANDLER = "larkspireIpc";
// In the same world: a text field got the focus (no reply, no command).
inline constexpr std::string_view TYPING_MESSAGE_HANDLER = "larkspireTyping";
// The `accept` attribute of an activated file input, from the same world.
inline constexpr std::string_view FILE_INPUT_MESSAGE_HANDLER = "larkspireFileInput";

}  // namespace larkspire::shell
