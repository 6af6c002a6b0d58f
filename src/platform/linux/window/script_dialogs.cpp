#include "platform/linux/window/script_dialogs.h"

#include <string>

#include "platform/linux/support/dialog_window.h"

namespace larkspire::linux_platform {
namespace {

// The engine says not which frame asks (WebKitScriptDialog has no frame or origin): a
// frame of another site may ask too, so the title names no host, least of all the
// portal's.
constexpr const char* kPromptTitle = "Вопрос страницы";
constexpr const char* kAcceptButton = "ОК";
constexpr const char* kCancelButton = "Отмена";

// One open prompt and the engine's dialog it answers; freed with the window.
struct Prompt {
  WebKitScriptDialog* dialog = nullptr;  // held (ref) until answered
  GtkWindow* window = nullptr;
  GtkEntry* entry = nullptr;
  bool answered = false;

  ~Prompt() { answer(false); }

  // Without a text (Отмена, Escape, the window closed) the page's prompt() returns null.
  void answer(bool accepted) {
    if (answered) return;
    answered = true;
    if (accepted) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
};

GtkWidget* button(const char* text, Prompt* prompt, bool accepts) {
  GtkWidget* widget = gtk_button_new_with_label(text);
  g_object_set_data(G_OBJECT(widget), "accepts", GINT_TO_POINTER(accepts ? 1 : 0));
  g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                     auto* shown = static_cast<Prompt*>(data);
                     shown->answer(g_object_get_data(G_OBJECT(clicked), "accepts") != nullptr);
                     gtk_widget_destroy(GTK_WIDGET(shown->window));
                   }),
                   prompt);
  return widget;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer parent) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  auto* prompt = new Prompt{webkit_script_dialog_ref(dialog)};
  GtkWidget* window = new_modal_dialog_window(kPromptTitle, parent != nullptr ? GTK_WINDOW(parent) : nullptr);
  prompt->window = GTK_WINDOW(window);
  g_object_set_data_full(G_OBJECT(window), "prompt", prompt, +[](gpointer data) { delete static_cast<Prompt*>(data); });

  GtkWidget* box = new_dialog_box(12);
  GtkWidget* message = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(message), webkit_script_dialog_get_message(dialog));  // the page's words, never markup
  gtk_label_set_xalign(GTK_LABEL(message), 0);
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
  gtk_label_set_selectable(GTK_LABEL(message), TRUE);
  gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);

  GtkWidget* entry = gtk_entry_new();
  prompt->entry = GTK_ENTRY(entry);
  if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog)) gtk_entry_set_text(prompt->entry, text);
  // The question names the field, so a screen reader speaks it with the field when the dialog opens.
  label_field(message, entry);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

  // Escape and the window's close button mean "Отмена" (the window's end answers it).
  finish_dialog(window, box, button(kCancelButton, prompt, false), button(kAcceptButton, prompt, true), 0);
  show_dialog_window(window);
  gtk_widget_grab_focus(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  return TRUE;
}

}  // namespace

void install_script_dialogs(GtkWindow* window, WebKitWebView* web_view) {
  g_signal_connect(web_view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace larkspire::linux_platform
