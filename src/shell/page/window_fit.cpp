#include "shell/page/window_fit.h"

#include <algorithm>
#include <cstdint>

namespace larkspire::shell {
namespace {

// The room a side of the area leaves for the window between two frame extents.
// The extents come from the window manager, which may report anything: each counts
// between nothing and the whole side, and the sum is taken in 64 bits.
int room_between(int side, int before, int after) {
  const auto extent = [side](int value) { return std::clamp<std::int64_t>(value, 0, side); };
  return static_cast<int>(std::max<std::int64_t>(0, std::int64_t{side} - extent(before) - extent(after)));
}

}  // namespace

WindowFit fit_window_to_area(int width, int height, ScreenArea area, FrameExtents frame) {
  WindowFit fit{width, height, kWindowMinWidth, kWindowMinHeight};
  if (area.width > 0) {
    const int room = room_between(area.width, frame.left, frame.right);
    fit.min_width = std::clamp(room, kSmallestWindowWidth, kWindowMinWidth);
    fit.width = std::clamp(width, fit.min_width, std::max(room, fit.min_width));
  }
  if (area.height > 0) {
    const int room = room_between(area.height, frame.top, frame.bottom);
    fit.min_height = std::clamp(room, kSmallestWindowHeight, kWindowMinHeight);
    fit.height = std::clamp(height, fit.min_height, std::max(room, fit.min_height));
  }
  return fit;
}

}  // namespace larkspire::shell
