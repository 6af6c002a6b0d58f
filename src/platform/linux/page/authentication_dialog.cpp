#include "platform/linux/page/authentication_dialog.h"

#include <string>

#include "platform/linux/support/glib_ptr.h"

namespace larkspire::linux_platform {
namespace {

constexpr const char* kSignInPrefix = "Вход на ";
constexpr const char* kUserLabel = "Имя пользователя";
constexpr const char* kPasswordLabel = "Пароль";
constexpr const char* kSignInButton = "Войти";
constexpr const char* kCancelButton = "Отмена";
constexpr const char* kRememberLabel = "Запомнить";
constexpr const char* kRetryNote = "Неверное имя пользователя или пароль.";

// One open dialog and the request it answers; freed with the dialog's window.
struct SignIn {
  glib::ObjectPtr<WebKitAuthenticationRequest> request;
  GtkWindow* window = nullptr;
  GtkEditable* user = nullptr;
  GtkEditable* password = nullptr;
  GtkCheckButton* remember = nullptr;  // only where the engine can store credentials
  gulong cancelled_handler = 0;
  bool answered = false;

  ~SignIn() {
    if (cancelled_handler != 0) g_signal_handler_disconnect(request.get(), cancelled_handler);
  }
};

void answer(SignIn& sign_in, bool accepted) {
  if (sign_in.answered) return;
  sign_in.answered = true;
  if (!accepted) {
    // As a browser does: the page loads without credentials and shows the server's refusal, from
    // where a reload asks again; cancelling would leave the window on the page before.
    webkit_authentication_request_authenticate(sign_in.request.get(), nullptr);
    return;
  }
  const bool remember = sign_in.remember != nullptr && gtk_check_button_get_active(sign_in.remember);
  WebKitCredential* credential =
      webkit_credential_new(gtk_editable_get_text(sign_in.user), gtk_editable_get_text(sign_in.password),
                            remember ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT
                                     : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(sign_in.request.get(), credential);
  webkit_credential_free(credential);
}

GtkWidget* label(const char* text, const char* css_class = nullptr) {
  GtkWidget* widget = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(widget), text);  // plain text: a realm is the server's words, never markup
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 48);
  if (css_class != nullptr) gtk_widget_add_css_class(widget, css_class);
  return widget;
}

GtkWidget* button(const char* text, SignIn* sign_in, bool accepts) {
  GtkWidget* widget = gtk_button_new_with_label(text);
  g_object_set_data(G_OBJECT(widget), "accepts", GINT_TO_POINTER(accepts ? 1 : 0));
  g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                     auto* shown = static_cast<SignIn*>(data);
                     answer(*shown, g_object_get_data(G_OBJECT(clicked), "accepts") != nullptr);
                     gtk_window_destroy(shown->window);
                   }),
                   sign_in);
  return widget;
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer parent) {
  switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
      break;
    default:
      return FALSE;  // certificates and the like: the engine's own handling
  }
  auto* sign_in = new SignIn{glib::retain(request)};
  GtkWidget* window = gtk_window_new();
  sign_in->window = GTK_WINDOW(window);
  g_object_set_data_full(G_OBJECT(window), "sign-in", sign_in, +[](gpointer data) {
    delete static_cast<SignIn*>(data);
  });
  const std::string title = std::string(kSignInPrefix) + webkit_authentication_request_get_host(request);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  if (parent != nullptr && gtk_widget_get_visible(GTK_WIDGET(parent))) {
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(parent));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                    &gtk_widget_set_margin_end}) {
    side(box, 18);
  }
  gtk_box_append(GTK_BOX(box), label(title.c_str(), "title-4"));
  const char* realm = webkit_authentication_request_get_realm(request);
  if (realm != nullptr && *realm != '\0') gtk_box_append(GTK_BOX(box), label(realm, "dim-label"));
  if (webkit_authentication_request_is_retry(request)) gtk_box_append(GTK_BOX(box), label(kRetryNote, "error"));

  GtkWidget* user = gtk_entry_new();
  GtkWidget* password = gtk_password_entry_new();
  gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(password), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(user), TRUE);
  g_object_set(password, "activates-default", TRUE, nullptr);
  sign_in->user = GTK_EDITABLE(user);
  sign_in->password = GTK_EDITABLE(password);
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    if (const char* name = webkit_credential_get_username(proposed)) gtk_editable_set_text(sign_in->user, name);
    webkit_credential_free(proposed);
  }
  gtk_box_append(GTK_BOX(box), label(kUserLabel));
  gtk_box_append(GTK_BOX(box), user);
  gtk_box_append(GTK_BOX(box), label(kPasswordLabel));
  gtk_box_append(GTK_BOX(box), password);
  // Remembering goes only to the engine's own credential storage; without it, nothing is offered.
  if (webkit_authentication_request_can_save_credentials(request)) {
    GtkWidget* remember = gtk_check_button_new_with_label(kRememberLabel);
    sign_in->remember = GTK_CHECK_BUTTON(remember);
    gtk_box_append(GTK_BOX(box), remember);
  }

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_top(buttons, 8);
  GtkWidget* accept = button(kSignInButton, sign_in, true);
  gtk_widget_add_css_class(accept, "suggested-action");
  gtk_box_append(GTK_BOX(buttons), button(kCancelButton, sign_in, false));
  gtk_box_append(GTK_BOX(buttons), accept);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_set_default_widget(GTK_WINDOW(window), accept);

  // Escape, the window's close button and a window that goes away all mean "Отмена".
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(window, keys);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* closed, gpointer) {
                     answer(*static_cast<SignIn*>(g_object_get_data(G_OBJECT(closed), "sign-in")), false);
                   }),
                   nullptr);
  // The engine gave up on the request (the page went away): the dialog goes too.
  sign_in->cancelled_handler = g_signal_connect(request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest*,
                                                                                     gpointer data) {
                                                  auto* shown = static_cast<SignIn*>(data);
                                                  shown->answered = true;
                                                  gtk_window_destroy(shown->window);
                                                }),
                                                sign_in);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(gtk_editable_get_text(sign_in->user)[0] == '\0' ? user : password);
  return TRUE;
}

}  // namespace

void install_authentication_dialog(GtkWindow* window, WebKitWebView* web_view) {
  g_signal_connect(web_view, "authenticate", G_CALLBACK(on_authenticate), window);
}

}  // namespace larkspire::linux_platform
