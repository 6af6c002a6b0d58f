/*
 * Checks fit_window_to_area, which shrinks a window size so that the size plus the window
 * manager's frame fits the screen area. It lowers the 800x500 minimum only as far as that fit
 * needs, never below 360x240.
 */
#include "shell/page/window_fit.h"

#include <climits>

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

// Worked example: 1600x900 with 4 px borders and a 29 px title bar in a 1366x740 area gives
// 1366-4-4 = 1358 by 740-29-4 = 707. The minimum 800x500 still fits, so it stays. Negative extents
// count as 0 and huge ones push the size to the smallest window, without overflow. An area of 0x0
// leaves everything as asked.
TEST(WindowFit, TheFrameFitsTheAreaAndTheMinimumIsLoweredOnlyWhereItMustBe) {
  struct Case {
    const char* name;
    int width, height;
    ScreenArea area;
    FrameExtents frame;
    WindowFit fit;
  } cases[] = {
      {"a large screen keeps the size and the minimum", 1280, 800, {2560, 1400}, {0, 0, 30, 0},
       {1280, 800, 800, 500}},
      {"1366x768 with a 28 px panel and a 29 px title bar", 1280, 800, {1366, 740}, {0, 0, 29, 0},
       {1280, 711, 800, 500}},
      {"borders on every side count too", 1600, 900, {1366, 740}, {4, 4, 29, 4},
       {1358, 707, 800, 500}},
      {"1600x1000 at scale 2: the minimum gives way to the title bar", 1280, 800, {800, 472}, {0, 0, 37, 0},
       {800, 435, 800, 435}},
      {"a narrow screen lowers the minimum width", 1280, 800, {700, 900}, {2, 2, 30, 2},
       {696, 800, 696, 500}},
      {"never below the smallest window", 1280, 800, {300, 200}, {0, 0, 40, 0},
       {360, 240, 360, 240}},
      {"a small remembered size is kept", 900, 600, {1366, 740}, {0, 0, 29, 0},
       {900, 600, 800, 500}},
      {"an unknown screen changes nothing", 1280, 800, {0, 0}, {0, 0, 30, 0},
       {1280, 800, 800, 500}},
      // Whatever the window manager reports as its frame: no overflow, and the window stays
      // between the smallest one and the area.
      {"extents of INT_MAX on every side", 1280, 800, {1366, 740}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
       {360, 240, 360, 240}},
      {"negative extents count as none", 1280, 800, {1366, 740}, {INT_MIN, -1, INT_MIN, -5},
       {1280, 740, 800, 500}},
      {"one side huge, the other negative", 1280, 800, {1366, 740}, {-100, INT_MAX, 29, INT_MIN},
       {360, 711, 360, 500}},
      {"the largest area with negative extents", 1280, 800, {INT_MAX, INT_MAX}, {-1, -1, INT_MIN, -1},
       {1280, 800, 800, 500}},
  };
  // The whole WindowFit is compared, so size and minimum must both match.
  for (const auto& c : cases) EXPECT_EQ(fit_window_to_area(c.width, c.height, c.area, c.frame), c.fit) << c.name;
}

}  // namespace
}  // namespace larkspire::shell
