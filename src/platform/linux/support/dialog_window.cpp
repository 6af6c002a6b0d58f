#include "platform/linux/support/dialog_window.h"

namespace larkspire::linux_platform {

GtkWidget* new_modal_dialog_window(const std::string& title, GtkWindow* parent) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if (parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent))) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }
  return window;
}

GtkWidget* new_dialog_box(int spacing) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
  for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                    &gtk_widget_set_margin_end}) {
    side(box, 18);
  }
  return box;
}

}  // namespace larkspire::linux_platform
