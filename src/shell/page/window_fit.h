// A window whose frame fits the screen: the size GTK is given and the minimum,
// lowered on screens smaller than the usual minimum plus the title bar and panels.
#pragma once

#include "shell/page/window_state.h"

namespace larkspire::shell {

// What the desktop adds around the size the shell gives the window (title bar,
// borders), in logical pixels; known once the window is shown, estimated before.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

struct WindowFit {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool operator==(const WindowFit&) const = default;
};

// Never smaller than this, however small the screen.
inline constexpr int kSmallestWindowWidth = 360;
inline constexpr int kSmallestWindowHeight = 240;

// The wanted size (remembered or the default) made to fit `area` together with its
// frame; the minimum is the window's usual one (800 × 500) unless the area cannot hold
// it plus the frame. An unknown area (zero) changes nothing. A negative extent counts
// as none and one larger than the area as the whole area, whatever the window manager says.
WindowFit fit_window_to_area(int width, int height, ScreenArea area, FrameExtents frame);

}  // namespace larkspire::shell
