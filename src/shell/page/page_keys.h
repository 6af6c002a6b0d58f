// Which of the shell's keys the page gets first. A web terminal or an editor
// inside the portal takes Ctrl+F, Ctrl+P, Ctrl+R and the like for itself:
// those keys go to the page, and the shell acts on them only when the page did
// not call preventDefault() on the keydown, as browsers do. Closing, quitting
// and zooming stay with the shell whatever the page does.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace larkspire::shell {

enum class ShellKeyAction {
  Find,
  FindNext,
  FindPrevious,
  Print,
  Reload,
  ScrollToTop,
  ScrollToBottom,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  CloseWindow,
  Quit,
};

struct ShellKey {
  std::string_view accelerator;  // GTK's accelerator syntax, "<Control>f"
  ShellKeyAction action;
};

// Every key the shell answers in the main window.
std::span<const ShellKey> shell_keys();

// True when the page sees the key first and the shell acts only on a keydown
// the page left alone; false when the shell takes the key before the page.
bool page_gets_key_first(ShellKeyAction action);

// The action of an accelerator from shell_keys(), or nothing.
std::optional<ShellKeyAction> shell_key_action(std::string_view accelerator);

}  // namespace larkspire::shell
