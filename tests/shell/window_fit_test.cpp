#include "shell/page/window_fit.h"

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(fit_window_to_area(c.width, c.height, c.area, c.frame), c.fit) << c.name;
}

}  // namespace
}  // namespace larkspire::shell
