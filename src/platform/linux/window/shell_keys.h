// The shell's keys on the main window, in the phase the core gives each: keys
// the page gets first are handled after the window has offered the key to the
// web view, which hands a key back only after the page has seen it and left its
// keydown alone (no preventDefault); the others before the page sees them.
#pragma once

#include <functional>
#include <initializer_list>

#include <gtk/gtk.h>

#include "shell/page/page_keys.h"

namespace larkspire::linux_platform {

using ShellKeyHandler = std::function<void(shell::ShellKeyAction)>;

// Adds every key of shell::shell_keys() whose action is one of `actions`.
void add_shell_keys(GtkWindow* window, std::initializer_list<shell::ShellKeyAction> actions,
                    ShellKeyHandler handler);

}  // namespace larkspire::linux_platform
