/*
 * Checks the window state file. parse_window_state reads width, height, maximized and zoom from
 * its [Window] group and bounds the size by the screen or work area. serialize_window_state writes
 * text that reads back unchanged. zoom_in and zoom_out step the page zoom through fixed levels
 * between 30 and 300 percent.
 */
#include "shell/page/window_state.h"

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

// Text outside any group, a line that is not key=value, or an unclosed header reset every field. A
// bad or too large size resets width and height together but keeps the other keys, as the
// "truncated number" and "larger than the screen" cases show. Zoom must be a whole number from 30
// to 300.
TEST(WindowStateFile, BadValuesFallBackToTheWindowDefaults) {
  const WindowState defaults;
  const ScreenArea screen{1920, 1080};
  struct Case {
    std::string_view what;
    std::string_view text;
    WindowState expected;
  } cases[] = {
      {"valid", "[Window]\nwidth=1500\nheight=900\nmaximized=true\nzoom=125\n", {1500, 900, true, 125}},
      {"blanks, comments, CRLF, other groups",
       "# saved\r\n[Other]\r\nwidth=1\r\n[Window]\r\n width = 1100 \r\nheight=700\r\n", {1100, 700, false, 100}},
      {"missing file", "", defaults},
      {"missing keys", "[Window]\nzoom=90\n", {kWindowWidth, kWindowHeight, false, 90}},
      {"no group", "width=1500\nheight=900\n", defaults},
      {"damaged line", "[Window]\nwidth=1500\nheight=900\ngarbage\n", defaults},
      {"unclosed group", "[Window\nwidth=1500\nheight=900\n", defaults},
      {"binary", std::string_view("\x00\xff\xfe[Window]\nwidth=1500", 20), defaults},
      {"truncated number", "[Window]\nwidth=15x0\nheight=900\nmaximized=true\n",
       {kWindowWidth, kWindowHeight, true, 100}},
      {"size below the minimum", "[Window]\nwidth=799\nheight=900\n", defaults},
      {"the minimum", "[Window]\nwidth=800\nheight=500\n", {800, 500, false, 100}},
      {"negative", "[Window]\nwidth=-1500\nheight=900\n", defaults},
      {"larger than the screen", "[Window]\nwidth=2560\nheight=1440\nzoom=110\n",
       {kWindowWidth, kWindowHeight, false, 110}},
      {"exactly the screen", "[Window]\nwidth=1920\nheight=1080\n", {1920, 1080, false, 100}},
      {"overflowing number", "[Window]\nwidth=99999999999999999999\nheight=900\n", defaults},
      {"maximised written otherwise", "[Window]\nmaximized=yes\n", defaults},
      {"zoom too small", "[Window]\nzoom=29\n", defaults},
      {"zoom too large", "[Window]\nzoom=301\n", defaults},
      {"zoom at the bounds", "[Window]\nzoom=300\n", {kWindowWidth, kWindowHeight, false, 300}},
      {"zoom as a fraction", "[Window]\nzoom=1.5\n", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state(c.text, screen), c.expected) << c.what;
  // An unknown screen bounds the size only by the largest window there can be.
  EXPECT_EQ(parse_window_state("[Window]\nwidth=2560\nheight=1440\n", std::nullopt).width, 2560);
  // Without a screen, 2560 is kept but 20000 is not, so some largest window still bounds the
  // width.
  EXPECT_EQ(parse_window_state("[Window]\nwidth=20000\nheight=1440\n", std::nullopt).width, kWindowWidth);
}

// A size above the work area first reverts to the defaults, and the default height is then cut to
// the area. Neither side goes below 800x500, even when the area is smaller.
TEST(WindowStateFile, TheSizeNeverExceedsASmallWorkArea) {
  struct Case {
    std::string_view what;
    std::string_view text;
    ScreenArea work_area;
    int width, height;
  } cases[] = {
      {"default on a 1366x768 laptop with a panel", "", {1366, 732}, kWindowWidth, 732},
      {"remembered, larger than the work area", "[Window]\nwidth=1300\nheight=760\n", {1366, 732}, kWindowWidth, 732},
      {"default at scale 2 on 1600x1000", "", {800, 500}, 800, 500},
      {"work area below the minimum", "[Window]\nwidth=900\nheight=600\n", {780, 480}, 800, 500},
      {"fits as it is", "[Window]\nwidth=1000\nheight=600\n", {1366, 732}, 1000, 600},
  };
  for (const auto& c : cases) {
    const WindowState state = parse_window_state(c.text, c.work_area);
    EXPECT_EQ(state.width, c.width) << c.what;
    EXPECT_EQ(state.height, c.height) << c.what;
  }
}

TEST(WindowStateFile, WhatIsWrittenReadsBack) {
  for (const WindowState state :
       {WindowState{}, WindowState{800, 500, true, 30}, WindowState{1600, 1000, false, 300}}) {
    // Both bounds of zoom and a size equal to the screen are included, so the round trip covers
    // the edges of each range.
    EXPECT_EQ(parse_window_state(serialize_window_state(state), ScreenArea{1600, 1000}), state);
  }
}

// Each step moves to the next level up or down (…50, 67, 80, 90, 100, 110…250, 300). A value
// between levels, such as 105, goes to its neighbours 110 and 100. A value out of range, such as
// 29 or 1000, goes to the nearest bound in both directions.
TEST(PageZoom, StepsStayBetween30And300Percent) {
  struct Case {
    int from, in, out;
  } cases[] = {{100, 110, 90}, {30, 50, 30}, {300, 300, 250}, {67, 80, 50}, {105, 110, 100}, {29, 30, 30},
               {1000, 300, 300}};
  for (const auto& c : cases) {
    EXPECT_EQ(zoom_in(c.from), c.in) << c.from;
    EXPECT_EQ(zoom_out(c.from), c.out) << c.from;
  }
}

}  // namespace
}  // namespace larkspire::shell
