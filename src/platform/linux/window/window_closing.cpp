/*
 * Makes every close of the main window go through the page's beforeunload, with an option to hide
 * instead and a bound on waiting. A delete-event asks the view to try closing and starts a timer.
 * The view's close signal, or the timer running out, destroys the window; a leave-page dialog
 * stops the timer and lets the user decide. One Closing per window carries the flags between these
 * callbacks; it is the window's data and is freed with it. quit_through_window marks it as
 * quitting before closing, so hiding is skipped.
 */
#include "platform/linux/window/window_closing.h"

#include "platform/linux/support/accessibility.h"
#include "platform/linux/window/shell_keys.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

constexpr const char* kLeaveTitle = "Покинуть страницу?";
constexpr const char* kLeaveText = "Внесённые изменения, возможно, не сохранятся.";
constexpr const char* kStayLabel = "Остаться";
constexpr const char* kLeaveLabel = "Покинуть";
// A page that neither agrees nor asks within this time (a stuck web process) does not keep the window.
constexpr guint kPageAnswerSeconds = 3;

// The window holds its Closing under this key, so quit_through_window can find it from the window
// alone.
constexpr const char* kClosingKey = "larkspire-closing";

struct Closing {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  std::function<bool()> hide_instead;
  bool quitting = false;  // the application ends: no hiding
  bool page_agreed = false;  // the next close request closes
  bool asking = false;       // a close request waits for the page
  // Zero when no wait is running; otherwise the GLib source id that stop_timer removes.
  guint no_answer_timer = 0;

  void stop_timer() {
    if (no_answer_timer != 0) g_source_remove(no_answer_timer);
    no_answer_timer = 0;
  }

  void close_now() {
    stop_timer();
    // Set before destroying, so any close request that still arrives is let through instead of
    // asking the page again.
    page_agreed = true;
    gtk_widget_destroy(GTK_WIDGET(window));
  }

  // The pending timer's callback points at this object, so it is removed before the object is
  // freed with the window.
  ~Closing() { stop_timer(); }
};

gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
  auto& closing = *static_cast<Closing*>(data);
  // Returning FALSE lets GTK's default handling destroy the window.
  if (closing.page_agreed) return FALSE;
  // A second close request while the page is still being asked is swallowed, so try_close is not
  // sent twice and no second timer starts.
  if (closing.asking) return TRUE;
  // When the callback answers true the window is kept; a quit never consults it.
  if (!closing.quitting && closing.hide_instead && closing.hide_instead()) return TRUE;
  closing.asking = true;
  // The page's beforeunload runs; the view's "close" says it agreed.
  webkit_web_view_try_close(closing.web_view);
  // If neither the view's close signal nor a leave-page dialog arrives within 3 seconds, the
  // window closes anyway.
  closing.no_answer_timer = g_timeout_add_seconds(
      kPageAnswerSeconds,
      +[](gpointer data) -> gboolean {
        auto& waiting = *static_cast<Closing*>(data);
        // Zeroed first: the source ends by its return value, and close_now's stop_timer must not
        // remove it a second time.
        waiting.no_answer_timer = 0;
        shell::log_line("the page did not answer the close request; closing the window");
        waiting.close_now();
        return G_SOURCE_REMOVE;
      },
      &closing);
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto& closing = *static_cast<Closing*>(data);
  if (closing.asking) closing.close_now();  // never on the page's own window.close()
}

// The engine's leave-page question, in the shell's words; other script dialogs keep the engine's handling.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // Returning FALSE leaves alerts, confirms and prompts to the other script-dialog handlers.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  auto& closing = *static_cast<Closing*>(data);
  closing.stop_timer();  // the user decides now
  GtkWidget* question = gtk_message_dialog_new(closing.window, GtkDialogFlags(GTK_DIALOG_MODAL |
                                                                              GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kLeaveTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", kLeaveText);
  title_message_dialog(GTK_MESSAGE_DIALOG(question), kLeaveTitle);
  gtk_dialog_add_button(GTK_DIALOG(question), kStayLabel, GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(question), kLeaveLabel, GTK_RESPONSE_ACCEPT);
  // Enter keeps the page, the choice that loses nothing.
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_REJECT);
  // The response callback's user data already carries the engine dialog's reference, so the
  // Closing travels on the GTK dialog instead.
  g_object_set_data(G_OBJECT(question), "closing", &closing);
  g_signal_connect_data(question, "response", G_CALLBACK(+[](GtkDialog* shown, int response, gpointer data) {
                          auto* held = static_cast<WebKitScriptDialog*>(data);
                          auto* owner = static_cast<Closing*>(g_object_get_data(G_OBJECT(shown), "closing"));
                          const bool leave = response == GTK_RESPONSE_ACCEPT;
                          if (!leave) {
                            // Staying clears both flags: the next close request asks the page
                            // again, and a declined quit no longer blocks hiding.
                            owner->asking = false;
                            owner->quitting = false;
                          }
                          // On Leave during a close request, asking stays true, so the view's
                          // close signal that follows destroys the window; when a reload or
                          // navigation raised the question, only that load goes on.
                          webkit_script_dialog_confirm_set_confirmed(held, leave);
                          webkit_script_dialog_close(held);
                          gtk_widget_destroy(GTK_WIDGET(shown));
                        }),
                        webkit_script_dialog_ref(dialog),
                        +[](gpointer data, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(data)); },
                        GConnectFlags{});
  gtk_window_present(GTK_WINDOW(question));
  return TRUE;
}

}  // namespace

void install_window_closing(GtkWindow* window, WebKitWebView* web_view, std::function<bool()> hide_instead) {
  auto* closing = new Closing;
  closing->window = window;
  closing->web_view = web_view;
  closing->hide_instead = std::move(hide_instead);
  g_object_set_data_full(G_OBJECT(window), kClosingKey, closing,
                         +[](gpointer data) { delete static_cast<Closing*>(data); });
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close_request), closing);
  g_signal_connect(web_view, "close", G_CALLBACK(on_view_close), closing);
  g_signal_connect(web_view, "script-dialog", G_CALLBACK(on_script_dialog), closing);

  // Ctrl+W closes the window as its close button does; Ctrl+Q quits. Both ask the page, and both
  // stay with the shell whatever the page does with them.
  add_shell_keys(window, {shell::ShellKeyAction::CloseWindow, shell::ShellKeyAction::Quit},
                 [window](shell::ShellKeyAction action) {
                   if (action == shell::ShellKeyAction::CloseWindow) {
                     // Emits delete-event just as the close button does, so Ctrl+W takes the same
                     // path and may hide the window.
                     gtk_window_close(window);
                   } else {
                     // With no bound, a Ctrl+Q the user answers with Stay leaves the application
                     // running.
                     quit_through_window(GTK_APPLICATION(g_application_get_default()), window, 0);
                   }
                 });
}

void quit_through_window(GtkApplication* application, GtkWindow* window, unsigned bound_seconds) {
  if (application == nullptr) return;
  if (bound_seconds > 0) {
    // The timer holds its own reference to the application, so the bounded quit comes even if the
    // page never answers or the user stays.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, bound_seconds,
        +[](gpointer data) -> gboolean {
          g_application_quit(G_APPLICATION(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(application), g_object_unref);
  }
  if (window != nullptr) {
    if (auto* closing = static_cast<Closing*>(g_object_get_data(G_OBJECT(window), kClosingKey))) {
      closing->quitting = true;
    }
  }
  // A hidden or absent window's page is not asked; the application quits at once.
  if (window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_window_close(window);
  } else {
    g_application_quit(G_APPLICATION(application));
  }
}

}  // namespace larkspire::linux_platform
