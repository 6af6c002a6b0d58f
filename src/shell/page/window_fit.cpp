#include "shell/page/window_fit.h"

#include <algorithm>

namespace larkspire::shell {

WindowFit fit_window_to_area(int width, int height, ScreenArea area, FrameExtents frame) {
  WindowFit fit{width, height, kWindowMinWidth, kWindowMinHeight};
  if (area.width > 0) {
    const int room = area.width - frame.left - frame.right;
    fit.min_width = std::clamp(room, kSmallestWindowWidth, kWindowMinWidth);
    fit.width = std::clamp(width, fit.min_width, std::max(room, fit.min_width));
  }
  if (area.height > 0) {
    const int room = area.height - frame.top - frame.bottom;
    fit.min_height = std::clamp(room, kSmallestWindowHeight, kWindowMinHeight);
    fit.height = std::clamp(height, fit.min_height, std::max(room, fit.min_height));
  }
  return fit;
}

}  // namespace larkspire::shell
