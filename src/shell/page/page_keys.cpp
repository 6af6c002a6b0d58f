/*
 * Maps GTK accelerator strings to shell actions and says which actions let the page handle the
 * keydown first. shell_keys exposes the table for binding, and shell_key_action finds a string's
 * action by exact comparison. page_gets_key_first splits the actions into those the page may keep
 * and those the shell always takes.
 */
#include "shell/page/page_keys.h"

#include <algorithm>
#include <array>

namespace larkspire::shell {
namespace {

using enum ShellKeyAction;

// Several accelerators may share an action, as F3 and <Control>g both find next. shell_key_action
// returns the first matching entry, so a repeated accelerator string would only ever resolve to
// its first action.
constexpr std::array<ShellKey, 19> SHELL_KEYS = {{
    {"<Control>f", Find},
    {"<Control>g", FindNext},
    {"F3", FindNext},
    {"<Control><Shift>g", FindPrevious},
    {"<Shift>F3", FindPrevious},
    {"<Control>p", Print},
    {"<Control>r", Reload},
    {"F5", Reload},
    // Scrolled by the shell's script in the page (keys_world.js), after the page's own listeners.
    {"<Control>Home", ScrollToTop},
    {"<Control>End", ScrollToBottom},
    {"<Control>plus", ZoomIn},
    {"<Control>equal", ZoomIn},
    {"<Control>KP_Add", ZoomIn},
    {"<Control>minus", ZoomOut},
    {"<Control>KP_Subtract", ZoomOut},
    {"<Control>0", ZoomReset},
    {"<Control>KP_0", ZoomReset},
    {"<Control>w", CloseWindow},
    {"<Control>q", Quit},
}};

}  // namespace

std::span<const ShellKey> shell_keys() { return SHELL_KEYS; }

bool page_gets_key_first(ShellKeyAction action) {
  switch (action) {
    case Find:
    case FindNext:
    case FindPrevious:
    case Print:
    case Reload:
    case ScrollToTop:
    case ScrollToBottom:
      return true;
    case ZoomIn:
    case ZoomOut:
    case ZoomReset:
    case CloseWindow:
    case Quit:
      return false;
  }
  // Reached only for a value outside the named enumerators, which the shell then takes before the
  // page.
  return false;
}

std::optional<ShellKeyAction> shell_key_action(std::string_view accelerator) {
  const auto found = std::find_if(SHELL_KEYS.begin(), SHELL_KEYS.end(),
                                  [&](const ShellKey& key) { return key.accelerator == accelerator; });
  if (found == SHELL_KEYS.end()) return std::nullopt;
  return found->action;
}

}  // namespace larkspire::shell
