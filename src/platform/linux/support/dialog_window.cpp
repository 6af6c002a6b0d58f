#include "platform/linux/support/dialog_window.h"

namespace larkspire::linux_platform {

GtkWidget* new_modal_dialog_window(const std::string& title, GtkWindow* parent) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  // Placed as a dialog by the window manager, and announced as one by assistive technology
  // (whose object for the window exists already, with the role of a plain window).
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (AtkObject* accessible = gtk_widget_get_accessible(window)) atk_object_set_role(accessible, ATK_ROLE_DIALOG);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if (parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent))) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }
  keep_parent_closable(GTK_WINDOW(window));
  return window;
}

void keep_parent_closable(GtkWindow* dialog) {
  // A modal window's grab holds for its window group: in a group of its own it still sits over
  // the main window for the window manager, but the main window's close request is not dropped.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, dialog);
  g_object_unref(group);
  // Ctrl+Q and Ctrl+W mean the main window whichever window has the keys: the question is
  // closed (its cancel) and the key goes on to the main window.
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                     const guint key = gdk_keyval_to_lower(event->keyval);
                     const bool control_only = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
                     if (!control_only || (key != GDK_KEY_q && key != GDK_KEY_w)) return FALSE;
                     GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
                     if (parent == nullptr) return FALSE;
                     g_object_ref(parent);
                     GdkEvent* forwarded = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                     gtk_window_close(GTK_WINDOW(widget));
                     gtk_widget_event(GTK_WIDGET(parent), forwarded);
                     gdk_event_free(forwarded);
                     g_object_unref(parent);
                     return TRUE;
                   }),
                   nullptr);
}

GtkWidget* new_dialog_box(int spacing) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
  for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                    &gtk_widget_set_margin_end}) {
    side(box, 18);
  }
  return box;
}

void finish_dialog(GtkWidget* window, GtkWidget* box, GtkWidget* cancel, GtkWidget* accept, int buttons_margin_top) {
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_top(buttons, buttons_margin_top);
  gtk_style_context_add_class(gtk_widget_get_style_context(accept), "suggested-action");
  if (cancel != nullptr) gtk_box_pack_start(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), accept, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_set_can_default(accept, TRUE);
  gtk_window_set_default(GTK_WINDOW(window), accept);
  close_on_escape(GTK_WINDOW(window));
}

void label_field(GtkWidget* label, GtkWidget* field) {
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  if (AtkObject* accessible = gtk_widget_get_accessible(field)) {
    atk_object_set_name(accessible, gtk_label_get_text(GTK_LABEL(label)));
  }
}

void close_on_escape(GtkWindow* window) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_window_close(GTK_WINDOW(widget));
                     return TRUE;
                   }),
                   nullptr);
}

void show_dialog_window(GtkWidget* window) {
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace larkspire::linux_platform
