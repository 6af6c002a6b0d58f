// What assistive technology (a screen reader over AT-SPI) learns of the shell's own widgets.
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace larkspire::linux_platform {

// The name a screen reader speaks for a widget that shows no text of its own (an icon
// button, a field without a visible label).
void name_for_assistive_technology(GtkWidget* widget, const std::string& name);

// A short status that belongs to `widget` (a search field's match count): given as its
// description, which a screen reader speaks when it changes while the widget has the focus.
void describe_for_assistive_technology(GtkWidget* widget, const std::string& status);

// A message dialog's window title, which is also what a screen reader announces it by (GTK
// would name it after its kind, "Вопрос" or "Предупреждение").
void title_message_dialog(GtkMessageDialog* dialog, const std::string& title);

}  // namespace larkspire::linux_platform
