/*
 * Reads and writes the window's remembered size, maximised flag and page zoom as a [Window] key
 * file, and steps the zoom through a fixed ladder. window_group checks the text's structure and
 * collects that group's pairs. parse_window_state then checks each value against its range, and
 * fit_to_screen finally cuts the size to the work area.
 */
#include "shell/page/window_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "common/unicode_text.h"

namespace larkspire::shell {
namespace {

constexpr std::string_view kGroup = "Window";
// Must stay ascending from kMinZoomPercent to kMaxZoomPercent, because zoom_in and zoom_out search
// it by bisection.
constexpr std::array<int, 13> ZOOM_STEPS = {30, 50, 67, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};

std::string_view trim_ascii(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::optional<int> read_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only text that is wholly one decimal int passes: "1280" does, while "12px", "" and values
  // beyond int do not.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<bool> read_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// The key/value pairs of the [Window] group, or nothing when the text is not a key file.
std::optional<std::map<std::string, std::string, std::less<>>> window_group(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  bool in_group = false;
  // A structural fault anywhere, even outside [Window], rejects the whole file: a '[' line without
  // ']', or a line with no '=' or with an empty key. A repeated key keeps its last value.
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = trim_ascii(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return std::nullopt;
      in_group = line.substr(1, line.size() - 2) == kGroup;
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    if (in_group) {
      values[std::string(trim_ascii(line.substr(0, equals)))] = std::string(trim_ascii(line.substr(equals + 1)));
    }
  }
  return values;
}

// Whatever size was chosen, remembered or the default, fits the work area,
// down to the window's minimum.
WindowState fit_to_screen(WindowState state, std::optional<ScreenArea> screen) {
  if (screen && screen->width > 0 && screen->height > 0) {
    // For example, 1280×800 on a 1024×600 work area becomes 1024×600 when kWindowMinHeight is at
    // most 600. On a screen narrower than kWindowMinWidth the cap is kWindowMinWidth itself.
    state.width = std::min(state.width, std::max(screen->width, kWindowMinWidth));
    state.height = std::min(state.height, std::max(screen->height, kWindowMinHeight));
  }
  return state;
}

}  // namespace

WindowState parse_window_state(std::string_view text, std::optional<ScreenArea> screen) {
  WindowState state;
  const auto values = window_group(text);
  if (!values) return fit_to_screen(state, screen);
  const auto number = [&](std::string_view key) -> std::optional<int> {
    const auto found = values->find(key);
    if (found == values->end()) return std::nullopt;
    return read_int(found->second);
  };

  const auto width = number("width");
  const auto height = number("height");
  const int max_width = screen && screen->width > 0 ? std::min(screen->width, kMaxWindowSide) : kMaxWindowSide;
  const int max_height = screen && screen->height > 0 ? std::min(screen->height, kMaxWindowSide) : kMaxWindowSide;
  // The size is taken only as a pair. If either value is missing, unreadable or outside the range
  // from the minimum to the screen (16384 with no screen), both keep the defaults, so width=2000
  // on a 1920-wide screen drops the pair.
  if (width && height && *width >= kWindowMinWidth && *width <= max_width && *height >= kWindowMinHeight &&
      *height <= max_height) {
    state.width = *width;
    state.height = *height;
  }
  if (const auto found = values->find("maximized"); found != values->end()) {
    if (const auto maximized = read_bool(found->second)) state.maximized = *maximized;
  }
  const auto zoom = number("zoom");
  // Any percent in range is kept, even one off the ladder such as 105, which zoom_in then moves to
  // 110.
  if (zoom && *zoom >= kMinZoomPercent && *zoom <= kMaxZoomPercent) state.zoom_percent = *zoom;
  return fit_to_screen(state, screen);
}

std::string serialize_window_state(const WindowState& state) {
  std::string text;
  text.append("[").append(kGroup).append("]\n");
  text.append("width=").append(std::to_string(state.width)).append("\n");
  text.append("height=").append(std::to_string(state.height)).append("\n");
  text.append("maximized=").append(state.maximized ? "true" : "false").append("\n");
  text.append("zoom=").append(std::to_string(state.zoom_percent)).append("\n");
  return text;
}

int zoom_in(int percent) {
  // Gives the next step above: 100 → 110, 105 → 110, 20 → 30. From 300 up the answer is
  // kMaxZoomPercent.
  const auto next = std::upper_bound(ZOOM_STEPS.begin(), ZOOM_STEPS.end(), percent);
  return next == ZOOM_STEPS.end() ? kMaxZoomPercent : *next;
}

int zoom_out(int percent) {
  // Gives the step below the first one at or above percent: 100 → 90, 95 → 90, 400 → 300. At 30 or
  // less the answer is kMinZoomPercent.
  const auto below = std::lower_bound(ZOOM_STEPS.begin(), ZOOM_STEPS.end(), percent);
  return below == ZOOM_STEPS.begin() ? kMinZoomPercent : *(below - 1);
}

}  // namespace larkspire::shell
