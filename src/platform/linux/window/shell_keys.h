// The shell's keys on the main window, in the phase the core gives each: keys
// the page gets first are added in the bubble phase, where WebKit hands a key
// on only after the page has seen it and left its keydown alone (no
// preventDefault); the others in the capture phase, before the page.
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
