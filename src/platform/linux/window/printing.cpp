#include "platform/linux/window/printing.h"

#include <gtk/gtkunixprint.h>

#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/window/shell_keys.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

// The last printer, its settings and the page set-up, for the rest of the session.
struct Printing {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  glib::ObjectPtr<GtkPrintSettings> settings;
  glib::ObjectPtr<GtkPageSetup> page_setup;
  GtkWidget* dialog = nullptr;  // the open print dialog: one at a time
};

void print_page(Printing& printing) {
  glib::ObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(printing.web_view));
  webkit_print_operation_set_print_settings(operation.get(), printing.settings.get());
  if (printing.page_setup) webkit_print_operation_set_page_setup(operation.get(), printing.page_setup.get());
  g_signal_connect(operation.get(), "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     shell::log_line(std::string("printing failed: ") + (error != nullptr ? error->message : ""));
                   }),
                   nullptr);
  // The operation keeps itself alive until the job is done; it prints on the printer the settings name.
  webkit_print_operation_print(operation.get());
}

void on_dialog_response(GtkDialog* dialog, int response, gpointer data) {
  auto* printing = static_cast<Printing*>(data);
  if (printing->dialog != GTK_WIDGET(dialog)) return;  // answered already
  printing->dialog = nullptr;
  if (response == GTK_RESPONSE_OK) {
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    printing->settings = glib::adopt(gtk_print_unix_dialog_get_settings(unix_dialog));
    printing->page_setup = glib::retain(gtk_print_unix_dialog_get_page_setup(unix_dialog));
    print_page(*printing);
  }
  // Escape and the close button end here too (the window itself refuses to be deleted);
  // it is destroyed once, here, after the response has run its course.
  gtk_widget_set_visible(GTK_WIDGET(dialog), FALSE);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE,
                  +[](gpointer widget) -> gboolean {
                    gtk_widget_destroy(GTK_WIDGET(widget));
                    return G_SOURCE_REMOVE;
                  },
                  g_object_ref(dialog), g_object_unref);
}

// GTK's print dialog, run without a nested main loop. The engine's own
// dialog runner destroys the dialog that Escape has already destroyed
// (a Gtk-CRITICAL on every Escape); this one is owned and ended here.
void open_print_dialog(Printing& printing) {
  if (printing.dialog != nullptr) {
    gtk_window_present(GTK_WINDOW(printing.dialog));
    return;
  }
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, printing.window);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  // What the engine can do itself when it lays out the pages, as its own dialog offers.
  gtk_print_unix_dialog_set_manual_capabilities(
      unix_dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                                                     GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                                     GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                     GTK_PRINT_CAPABILITY_SCALE));
  // A settings object even on the first run: the file backend needs one.
  if (!printing.settings) printing.settings = glib::adopt(gtk_print_settings_new());
  gtk_print_unix_dialog_set_settings(unix_dialog, printing.settings.get());
  if (printing.page_setup) gtk_print_unix_dialog_set_page_setup(unix_dialog, printing.page_setup.get());
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Escape and the close button end in a response too; the window is destroyed once, there.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &printing);
  printing.dialog = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void install_printing(GtkWindow* window, WebKitWebView* web_view) {
  auto* printing = new Printing;
  printing->window = window;
  printing->web_view = web_view;
  g_object_set_data_full(G_OBJECT(web_view), "larkspire-printing", printing, +[](gpointer data) {
    auto* owned = static_cast<Printing*>(data);
    if (owned->dialog != nullptr) gtk_widget_destroy(GTK_WIDGET(owned->dialog));
    delete owned;
  });

  // window.print(): the same dialog with the remembered settings; the page goes on at once.
  g_signal_connect(web_view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer data) -> gboolean {
                     open_print_dialog(*static_cast<Printing*>(data));
                     return TRUE;
                   }),
                   printing);

  // Ctrl+P: the page has it first (a web terminal or an editor may take it).
  add_shell_keys(window, {shell::ShellKeyAction::Print},
                 [printing](shell::ShellKeyAction) { open_print_dialog(*printing); });
}

}  // namespace larkspire::linux_platform
