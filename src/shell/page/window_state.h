// What the main window remembers between runs (size, maximised, page zoom)
// and the page zoom steps. The state travels as a small key file:
//
//   [Window]
//   width=1280
//   height=800
//   maximized=false
//   zoom=100
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/identity/app_info.h"

namespace larkspire::shell {

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = "window-state.ini";
inline constexpr int kMinZoomPercent = 30;
inline constexpr int kMaxZoomPercent = 300;
// Larger than any screen; bounds the size when the screen is not known.
inline constexpr int kMaxWindowSide = 16384;

struct WindowState {
  int width = kWindowWidth;
  int height = kWindowHeight;
  bool maximized = false;
  int zoom_percent = 100;
  bool operator==(const WindowState&) const = default;
};

// The largest area a window can have on this desktop, in logical pixels: the
// work area (the monitor without its panels) where it is known.
struct ScreenArea {
  int width = 0;
  int height = 0;
};

// Reads the key file. Each value that is missing, unreadable or out of range
// falls back to the window's default: the size as a pair (also when it is
// larger than the screen), the maximised flag and the zoom each on their own.
// The size, remembered or default, is then cut down to the screen's area (not
// below the window's minimum).
// Never fails: text that is not a key file gives the defaults.
WindowState parse_window_state(std::string_view text, std::optional<ScreenArea> screen);
std::string serialize_window_state(const WindowState& state);

// Page zoom steps between 30 % and 300 %.
int zoom_in(int percent);
int zoom_out(int percent);
inline constexpr int kDefaultZoomPercent = 100;

}  // namespace larkspire::shell
