// Who the shell is: the identity that is fixed at build time.
#pragma once

#include <string>
#include <string_view>

#include <larkspire/build_config.h>

namespace larkspire::shell {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
// Small enough for a 1366x768 laptop with panels, or a 1600x1000 screen at scale 2.
inline constexpr int kWindowMinWidth = 800;
inline constexpr int kWindowMinHeight = 500;
inline constexpr std::string_view PROFILE_FOLDER_NAME = "webview-profile";
// The website data store of the web view; the same 16 bytes in every run.
inline constexpr unsigned char PROFILE_STORE_ID[16] = {0x6c, 0x61, 0x72, 0x6b, 0x73, 0x70, 0x69, 0x72,
                                                       0x45, 0x0a, 0x9b, 0x3e, 0x80, 0x21, 0x5d, 0xc4};

// "Ларкспайр (0.1.10)"
inline std::string window_title() {
  return std::string(build::kProductName) + " (" + std::string(build::kVersion) + ")";
}

// The website data store identifier in its UUID text form.
std::string profile_store_uuid();

}  // namespace larkspire::shell
