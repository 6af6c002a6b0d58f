#include "platform/linux/window/script_dialogs.h"

#include <memory>
#include <string>

#include "platform/linux/support/dialog_window.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

// The engine says not which frame asks (WebKitScriptDialog has no frame or origin): a
// frame of another site may ask too, so the title names no host, least of all the
// portal's.
constexpr const char* kQuestionTitle = "Вопрос страницы";
constexpr const char* kMessageTitle = "Сообщение страницы";
constexpr const char* kAcceptButton = "ОК";
constexpr const char* kCancelButton = "Отмена";
constexpr const char* kStopAsking = "Больше не спрашивать на этой странице";
constexpr const char* kQuestionsKey = "larkspire-page-questions";

// The questions of the page the view shows, until the next page (a reload included).
struct PageQuestions {
  unsigned asked = 0;
  bool stopped = false;  // the user chose to hear no more from this page
};

// One open question and the engine's dialog it answers; freed with the window.
struct Question {
  WebKitScriptDialog* dialog = nullptr;  // held (ref) until answered
  std::shared_ptr<PageQuestions> page;
  GtkWindow* window = nullptr;
  GtkEntry* entry = nullptr;           // prompt() only
  bool stop_asking = false;            // ticked: no more questions from this page
  bool answered = false;

  ~Question() { answer(false); }

  // Without "ОК" (Отмена, Escape, the window closed) confirm() is false and prompt() null.
  void answer(bool accepted) {
    if (answered) return;
    answered = true;
    if (stop_asking) {
      page->stopped = true;
      shell::log_line("page questions: the user stopped them until the page is loaded again");
    }
    set_answer(dialog, accepted ? typed_text() : nullptr, accepted);
    // Handled later than the engine's signal: it learns of the answer here.
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }

  const char* typed_text() const { return entry != nullptr ? gtk_entry_get_text(entry) : ""; }

  static void set_answer(WebKitScriptDialog* dialog, const char* text, bool accepted) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, accepted); break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        if (accepted && text != nullptr) webkit_script_dialog_prompt_set_text(dialog, text);
        break;
      default: break;
    }
  }
};

std::shared_ptr<PageQuestions> questions_of(WebKitWebView* web_view) {
  auto* held = static_cast<std::shared_ptr<PageQuestions>*>(g_object_get_data(G_OBJECT(web_view), kQuestionsKey));
  return held != nullptr ? *held : std::make_shared<PageQuestions>();
}

GtkWidget* button(const char* text, Question* question, bool accepts) {
  GtkWidget* widget = gtk_button_new_with_label(text);
  g_object_set_data(G_OBJECT(widget), "accepts", GINT_TO_POINTER(accepts ? 1 : 0));
  g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                     auto* shown = static_cast<Question*>(data);
                     shown->answer(g_object_get_data(G_OBJECT(clicked), "accepts") != nullptr);
                     gtk_widget_destroy(GTK_WIDGET(shown->window));
                   }),
                   question);
  return widget;
}

gboolean on_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* dialog, gpointer parent) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
    return FALSE;  // the leave-page question is the window's closing
  }
  auto page = questions_of(web_view);
  if (page->stopped) {
    Question::set_answer(dialog, nullptr, false);  // answered within the engine's signal
    return TRUE;
  }
  ++page->asked;
  auto* question = new Question{webkit_script_dialog_ref(dialog), page};
  GtkWidget* window = new_modal_dialog_window(type == WEBKIT_SCRIPT_DIALOG_ALERT ? kMessageTitle : kQuestionTitle,
                                              parent != nullptr ? GTK_WINDOW(parent) : nullptr);
  question->window = GTK_WINDOW(window);
  g_object_set_data_full(G_OBJECT(window), "question", question,
                         +[](gpointer data) { delete static_cast<Question*>(data); });

  GtkWidget* box = new_dialog_box(12);
  GtkWidget* message = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(message), webkit_script_dialog_get_message(dialog));  // the page's words, never markup
  gtk_label_set_xalign(GTK_LABEL(message), 0);
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
  gtk_label_set_selectable(GTK_LABEL(message), TRUE);
  gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);

  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    question->entry = GTK_ENTRY(entry);
    if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog)) gtk_entry_set_text(question->entry, text);
    // The question names the field, so a screen reader speaks it with the field when the dialog opens.
    label_field(message, entry);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  }
  // A page that asks again and again can be told to stop, until it is loaded anew.
  if (page->asked >= 2) {
    GtkWidget* stop = gtk_check_button_new_with_label(kStopAsking);
    // Kept as it changes: the window's end (Escape) answers after its widgets are gone.
    g_signal_connect(stop, "toggled", G_CALLBACK(+[](GtkToggleButton* ticked, gpointer data) {
                       static_cast<Question*>(data)->stop_asking = gtk_toggle_button_get_active(ticked);
                     }),
                     question);
    gtk_box_pack_start(GTK_BOX(box), stop, FALSE, FALSE, 0);
  }

  // Escape and the window's close button mean "Отмена" (the window's end answers it).
  GtkWidget* accept = button(kAcceptButton, question, true);
  finish_dialog(window, box, type == WEBKIT_SCRIPT_DIALOG_ALERT ? nullptr : button(kCancelButton, question, false),
                accept, 0);
  show_dialog_window(window);
  if (question->entry != nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(question->entry));
    gtk_editable_select_region(GTK_EDITABLE(question->entry), 0, -1);
  } else {
    gtk_widget_grab_focus(accept);
  }
  return TRUE;
}

}  // namespace

void install_script_dialogs(GtkWindow* window, WebKitWebView* web_view) {
  g_object_set_data_full(G_OBJECT(web_view), kQuestionsKey, new std::shared_ptr<PageQuestions>(),
                         +[](gpointer data) { delete static_cast<std::shared_ptr<PageQuestions>*>(data); });
  // Each page starts with no questions asked; one the user stopped asks again once reloaded.
  g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* held = static_cast<std::shared_ptr<PageQuestions>*>(
                         g_object_get_data(G_OBJECT(view), kQuestionsKey));
                     if (held != nullptr) *held = std::make_shared<PageQuestions>();
                   }),
                   nullptr);
  g_signal_connect(web_view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace larkspire::linux_platform
