/*
 * Sets the accessible name, description and dialog title that screen readers use for the shell's
 * widgets, skipping any widget for which GTK returns no accessible object.
 */
#include "platform/linux/support/accessibility.h"

namespace larkspire::linux_platform {

void name_for_assistive_technology(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name.c_str());
}

void describe_for_assistive_technology(GtkWidget* widget, const std::string& status) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
    atk_object_set_description(accessible, status.c_str());
  }
}

void title_message_dialog(GtkMessageDialog* dialog, const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The same title becomes the accessible name, so a screen reader announces the dialog by it
  // rather than by its kind.
  name_for_assistive_technology(GTK_WIDGET(dialog), title);
}

}  // namespace larkspire::linux_platform
