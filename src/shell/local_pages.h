// The shell's own pages and its IPC endpoint: schemes and hosts.
#pragma once

#include <array>
#include <string_view>

namespace larkspire::shell {

inline constexpr std::array<std::string_view, 2> LOCAL_ASSET_SCHEMES = {"larkspire", "larkspire-asset"};
inline constexpr std::array<std::string_view, 3> LOCAL_HOSTS = {"localhost", "127.0.0.1", "larkspire.localhost"};
inline constexpr std::string_view LOCAL_PAGE_SCHEME = "larkspire";
inline constexpr std::string_view LOCAL_PAGE_ORIGIN = "larkspire://localhost";
inline constexpr std::string_view START_PAGE = "larkspire://localhost/index.html";
inline constexpr std::string_view IPC_SCHEME = "larkspire-ipc";

}  // namespace larkspire::shell
