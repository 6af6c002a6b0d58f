// The shell's own small dialogs (a sign-in, a page's question): one look and one
// way to sit over the main window.
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace larkspire::linux_platform {

// A modal, fixed-size window titled `title`, kept over `parent` (and closed with it)
// when the parent is shown.
GtkWidget* new_modal_dialog_window(const std::string& title, GtkWindow* parent);

// While `dialog` (modal, over the main window) is open, the main window can still be closed:
// by the window manager, and by Ctrl+Q or Ctrl+W in the dialog, which closes it first.
void keep_parent_closable(GtkWindow* dialog);

// The dialog's vertical box, with the dialogs' margin on every side.
GtkWidget* new_dialog_box(int spacing);

// Ends the box with a row of `cancel` (none when null) and `accept` (suggested, the default), puts the box in
// the window, and lets Escape close the window (which the dialog's end takes as cancel).
void finish_dialog(GtkWidget* window, GtkWidget* box, GtkWidget* cancel, GtkWidget* accept, int buttons_margin_top);

// `label` names `field` for the eye and for assistive technology (its name and its
// labelled-by relation), so a screen reader speaks the label with the field.
void label_field(GtkWidget* label, GtkWidget* field);

// Escape closes the window as its close button does (the window's end answers the question).
void close_on_escape(GtkWindow* window);

// Shows the window with all its children and gives it the focus.
void show_dialog_window(GtkWidget* window);

}  // namespace larkspire::linux_platform
