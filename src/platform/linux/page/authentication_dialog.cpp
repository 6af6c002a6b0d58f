#include "platform/linux/page/authentication_dialog.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/support/dialog_window.h"
#include "platform/linux/support/glib_ptr.h"

namespace larkspire::linux_platform {
namespace {

constexpr const char* kSignInPrefix = "Вход на ";
constexpr const char* kProxyPrefix = "Прокси-сервер ";
constexpr const char* kProxySuffix = " запрашивает вход";
constexpr const char* kUserLabel = "Имя пользователя";
constexpr const char* kPasswordLabel = "Пароль";
constexpr const char* kSignInButton = "Войти";
constexpr const char* kCancelButton = "Отмена";
constexpr const char* kRememberLabel = "Запомнить";
constexpr const char* kRetryNote = "Неверное имя пользователя или пароль.";

// The same server (or proxy) and realm: requests for it share one dialog.
std::string challenge_key(WebKitAuthenticationRequest* request) {
  const char* realm = webkit_authentication_request_get_realm(request);
  return std::string(webkit_authentication_request_is_for_proxy(request) ? "proxy " : "server ") +
         webkit_authentication_request_get_host(request) + ":" +
         std::to_string(webkit_authentication_request_get_port(request)) + " " +
         std::to_string(static_cast<int>(webkit_authentication_request_get_scheme(request))) + " " +
         (realm != nullptr ? realm : "");
}

// A request that arrived while a dialog for the same challenge was open; answered with it.
struct Follower {
  glib::ObjectPtr<WebKitAuthenticationRequest> request;
  gulong cancelled_handler = 0;
};

// One open dialog and the requests it answers; freed with the dialog's window.
struct SignIn {
  glib::ObjectPtr<WebKitAuthenticationRequest> request;
  std::string key;
  GtkWindow* window = nullptr;
  GtkEntry* user = nullptr;
  GtkEntry* password = nullptr;
  GtkToggleButton* remember = nullptr;  // only where the engine can store credentials
  gulong cancelled_handler = 0;
  bool answered = false;
  std::vector<Follower> followers{};

  ~SignIn();
};

// The dialogs open now, by challenge.
std::map<std::string, SignIn*>& open_dialogs() {
  static std::map<std::string, SignIn*> dialogs;
  return dialogs;
}

// A proxy's user name and password, given once in this session: the proxy is not asked
// about again (each new connection to it is challenged anew).
struct ProxyCredential {
  std::string user;
  std::string password;
};
std::map<std::string, ProxyCredential>& proxy_credentials() {
  static std::map<std::string, ProxyCredential> credentials;
  return credentials;
}

SignIn::~SignIn() {
  if (cancelled_handler != 0) g_signal_handler_disconnect(request.get(), cancelled_handler);
  for (const Follower& follower : followers) g_signal_handler_disconnect(follower.request.get(), follower.cancelled_handler);
  auto& dialogs = open_dialogs();
  if (auto found = dialogs.find(key); found != dialogs.end() && found->second == this) dialogs.erase(found);
}

void authenticate_all(SignIn& sign_in, WebKitCredential* credential) {
  webkit_authentication_request_authenticate(sign_in.request.get(), credential);
  std::vector<Follower> followers = std::move(sign_in.followers);
  sign_in.followers.clear();
  for (Follower& follower : followers) {
    g_signal_handler_disconnect(follower.request.get(), follower.cancelled_handler);
    webkit_authentication_request_authenticate(follower.request.get(), credential);
  }
}

void answer(SignIn& sign_in, bool accepted) {
  if (sign_in.answered) return;
  sign_in.answered = true;
  open_dialogs().erase(sign_in.key);
  if (!accepted) {
    // As a browser does: the page loads without credentials and shows the server's refusal, from
    // where a reload asks again; cancelling would leave the window on the page before.
    authenticate_all(sign_in, nullptr);
    return;
  }
  const bool remember = sign_in.remember != nullptr && gtk_toggle_button_get_active(sign_in.remember);
  const char* user = gtk_entry_get_text(sign_in.user);
  const char* password = gtk_entry_get_text(sign_in.password);
  if (webkit_authentication_request_is_for_proxy(sign_in.request.get())) {
    proxy_credentials()[sign_in.key] = {user, password};
  }
  WebKitCredential* credential = webkit_credential_new(
      user, password, remember ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  authenticate_all(sign_in, credential);
  webkit_credential_free(credential);
}

GtkWidget* label(const char* text, const char* css_class = nullptr) {
  GtkWidget* widget = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(widget), text);  // plain text: a realm is the server's words, never markup
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 48);
  if (css_class != nullptr) gtk_style_context_add_class(gtk_widget_get_style_context(widget), css_class);
  return widget;
}

GtkWidget* button(const char* text, SignIn* sign_in, bool accepts) {
  GtkWidget* widget = gtk_button_new_with_label(text);
  g_object_set_data(G_OBJECT(widget), "accepts", GINT_TO_POINTER(accepts ? 1 : 0));
  g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
                     auto* shown = static_cast<SignIn*>(data);
                     answer(*shown, g_object_get_data(G_OBJECT(clicked), "accepts") != nullptr);
                     gtk_widget_destroy(GTK_WIDGET(shown->window));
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
  const std::string key = challenge_key(request);
  const bool for_proxy = webkit_authentication_request_is_for_proxy(request);
  // A proxy the user has signed in to in this session: its password again, unless it was refused.
  if (for_proxy && !webkit_authentication_request_is_retry(request)) {
    if (auto known = proxy_credentials().find(key); known != proxy_credentials().end()) {
      WebKitCredential* credential = webkit_credential_new(known->second.user.c_str(), known->second.password.c_str(),
                                                           WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
      webkit_authentication_request_authenticate(request, credential);
      webkit_credential_free(credential);
      return TRUE;
    }
  }
  // The page and its resources may be challenged at once: one dialog answers them all.
  if (auto open = open_dialogs().find(key); open != open_dialogs().end()) {
    SignIn* shown = open->second;
    Follower follower{glib::retain(request)};
    follower.cancelled_handler = g_signal_connect(
        request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest* gone, gpointer data) {
          auto& waiting = static_cast<SignIn*>(data)->followers;
          std::erase_if(waiting, [gone](const Follower& f) {
            if (f.request.get() != gone) return false;
            g_signal_handler_disconnect(gone, f.cancelled_handler);
            return true;
          });
        }),
        shown);
    shown->followers.push_back(std::move(follower));
    return TRUE;
  }
  auto* sign_in = new SignIn{glib::retain(request), key};
  open_dialogs()[key] = sign_in;
  // The user must know whom the password is for: the portal, or the office's proxy.
  const std::string host = webkit_authentication_request_get_host(request);
  const std::string title =
      for_proxy ? std::string(kProxyPrefix) + host + kProxySuffix : std::string(kSignInPrefix) + host;
  GtkWidget* window = new_modal_dialog_window(title, parent != nullptr ? GTK_WINDOW(parent) : nullptr);
  sign_in->window = GTK_WINDOW(window);
  g_object_set_data_full(G_OBJECT(window), "sign-in", sign_in, +[](gpointer data) {
    delete static_cast<SignIn*>(data);
  });

  GtkWidget* box = new_dialog_box(8);
  GtkWidget* heading = label(title.c_str());
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(bold, pango_attr_scale_new(1.2));
  gtk_label_set_attributes(GTK_LABEL(heading), bold);
  pango_attr_list_unref(bold);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  const char* realm = webkit_authentication_request_get_realm(request);
  if (realm != nullptr && *realm != '\0') gtk_box_pack_start(GTK_BOX(box), label(realm, "dim-label"), FALSE, FALSE, 0);
  if (webkit_authentication_request_is_retry(request)) gtk_box_pack_start(GTK_BOX(box), label(kRetryNote, "error"), FALSE, FALSE, 0);

  GtkWidget* user = gtk_entry_new();
  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(user), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(password), TRUE);
  sign_in->user = GTK_ENTRY(user);
  sign_in->password = GTK_ENTRY(password);
  if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
    if (const char* name = webkit_credential_get_username(proposed)) gtk_entry_set_text(sign_in->user, name);
    webkit_credential_free(proposed);
  }
  // Each field is named by its label, for screen readers as for the eye.
  GtkWidget* user_label = label(kUserLabel);
  GtkWidget* password_label = label(kPasswordLabel);
  label_field(user_label, user);
  label_field(password_label, password);
  gtk_box_pack_start(GTK_BOX(box), user_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), user, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), password_label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
  // Remembering goes only to the engine's own credential storage; without it, nothing is offered.
  if (webkit_authentication_request_can_save_credentials(request)) {
    GtkWidget* remember = gtk_check_button_new_with_label(kRememberLabel);
    sign_in->remember = GTK_TOGGLE_BUTTON(remember);
    gtk_box_pack_start(GTK_BOX(box), remember, FALSE, FALSE, 0);
  }

  // Escape, the window's close button and a window that goes away all mean "Отмена".
  finish_dialog(window, box, button(kCancelButton, sign_in, false), button(kSignInButton, sign_in, true), 8);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* closed, gpointer) {
                     answer(*static_cast<SignIn*>(g_object_get_data(G_OBJECT(closed), "sign-in")), false);
                   }),
                   nullptr);
  // The engine gave up on the request (the page went away): the dialog goes too.
  sign_in->cancelled_handler = g_signal_connect(request, "cancelled", G_CALLBACK(+[](WebKitAuthenticationRequest*,
                                                                                     gpointer data) {
                                                  auto* shown = static_cast<SignIn*>(data);
                                                  shown->answered = true;
                                                  open_dialogs().erase(shown->key);
                                                  // Requests that waited for this dialog get the refusal.
                                                  std::vector<Follower> waiting = std::move(shown->followers);
                                                  shown->followers.clear();
                                                  for (Follower& follower : waiting) {
                                                    g_signal_handler_disconnect(follower.request.get(),
                                                                                follower.cancelled_handler);
                                                    webkit_authentication_request_authenticate(
                                                        follower.request.get(), nullptr);
                                                  }
                                                  gtk_widget_destroy(GTK_WIDGET(shown->window));
                                                }),
                                                sign_in);
  show_dialog_window(window);
  gtk_widget_grab_focus(gtk_entry_get_text(sign_in->user)[0] == '\0' ? user : password);
  return TRUE;
}

}  // namespace

void install_authentication_dialog(GtkWindow* window, WebKitWebView* web_view) {
  g_signal_connect(web_view, "authenticate", G_CALLBACK(on_authenticate), window);
}

}  // namespace larkspire::linux_platform
