#include "platform/linux/window/printing.h"

#include "platform/linux/support/glib_ptr.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

// The last printer, its settings and the page set-up, for the rest of the session.
struct Printing {
  GtkWindow* window = nullptr;
  glib::ObjectPtr<GtkPrintSettings> settings;
  glib::ObjectPtr<GtkPageSetup> page_setup;
  bool dialog_open = false;
};

// The dialog runs until the user answers; the job then finishes on its own.
void print_with_dialog(Printing& printing, WebKitPrintOperation* operation) {
  if (printing.dialog_open) return;  // one print dialog at a time
  printing.dialog_open = true;
  if (printing.settings) webkit_print_operation_set_print_settings(operation, printing.settings.get());
  if (printing.page_setup) webkit_print_operation_set_page_setup(operation, printing.page_setup.get());
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     shell::log_line(std::string("printing failed: ") + (error != nullptr ? error->message : ""));
                   }),
                   nullptr);
  const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, printing.window);
  printing.dialog_open = false;
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
  printing.settings = glib::retain(webkit_print_operation_get_print_settings(operation));
  printing.page_setup = glib::retain(webkit_print_operation_get_page_setup(operation));
}

}  // namespace

void install_printing(GtkWindow* window, WebKitWebView* web_view) {
  auto* printing = new Printing;
  printing->window = window;
  g_object_set_data_full(G_OBJECT(web_view), "larkspire-printing", printing,
                         +[](gpointer data) { delete static_cast<Printing*>(data); });

  // window.print(): the same dialog with the remembered settings.
  g_signal_connect(web_view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* operation,
                                                     gpointer data) -> gboolean {
                     print_with_dialog(*static_cast<Printing*>(data), operation);
                     return TRUE;
                   }),
                   printing);

  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  GtkShortcutAction* action = gtk_callback_action_new(
      +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
        auto* view = WEBKIT_WEB_VIEW(data);
        auto* bound = static_cast<Printing*>(g_object_get_data(G_OBJECT(view), "larkspire-printing"));
        glib::ObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(view));
        print_with_dialog(*bound, operation.get());
        return TRUE;
      },
      web_view, nullptr);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys), gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_p, GDK_CONTROL_MASK), action));
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

}  // namespace larkspire::linux_platform
