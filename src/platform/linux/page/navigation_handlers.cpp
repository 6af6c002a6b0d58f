#include "platform/linux/page/navigation_handlers.h"

#include <string>

#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/page/user_scripts.h"
#include "platform/linux/page/pending_windows.h"
#include "shell/navigation/link_policy.h"
#include "shell/navigation/pending_window.h"

namespace larkspire::linux_platform {
namespace {

// Navigation decisions, for the main frame and every frame alike.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<NavigationContext*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the engine's defaults
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // Frames a script inserts, location changes and redirects carry no user gesture.
  const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
  bool allow = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    allow = shell::allow_navigation(target, app->navigation_portal, app->opener, user_gesture);
  } else {
    allow = shell::decide_new_window(target, app->new_window_portal, app->opener, app->main_window,
                                     user_gesture) == shell::NewWindowDecision::Allow;
  }
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A page asks for a new window (window.open, or a new-window link the policy let
// through). WebKit asks no policy for window.open, so the new-window decision
// runs here too: only an allowed request from a user gesture (a sign-in page)
// gets a real window, with the web view that WebKit relates to the opener,
// closed when the page closes it. Anything else gets no window (nullptr).
GtkWidget* on_create_web_view(WebKitWebView* opener_view, WebKitNavigationAction* action, gpointer data) {
  auto* app = static_cast<NavigationContext*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
  // window.open('') in a click, its address set once the server has answered.
  if (shell::is_blank_window_request(uri != nullptr ? uri : "")) {
    return open_pending_window(opener_view, user_gesture, *app);
  }
  if (shell::decide_new_window(uri != nullptr ? uri : "", app->new_window_portal, app->opener, app->main_window,
                               user_gesture) != shell::NewWindowDecision::Allow) {
    return nullptr;
  }
  GtkWidget* view = GTK_WIDGET(new_related_view(opener_view));
  connect_navigation_handlers(WEBKIT_WEB_VIEW(view), *app);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* web_view, gpointer) {
                     show_second_window(web_view);
                   }),
                   nullptr);
  close_window_with_view(WEBKIT_WEB_VIEW(view));
  return view;
}

}  // namespace

WebKitWebView* new_related_view(WebKitWebView* opener_view) {
  // Related to the opener, as sign-in pages need window.opener and postMessage
  // to the portal page; but with settings that keep the shell's page scripts,
  // and with them the IPC channel, out of whatever page the window shows.
  auto settings = glib::adopt(webkit_settings_new());
  keep_page_scripts_out(settings.get());
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener_view, "settings", settings.get(), nullptr));
}

void show_second_window(WebKitWebView* web_view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 720);
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(web_view);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  if (geometry.width > 0 && geometry.height > 0) {
    gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  gtk_window_set_application(GTK_WINDOW(window), GTK_APPLICATION(g_application_get_default()));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

void close_window_with_view(WebKitWebView* view) {
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* web_view, gpointer) {
                     GtkWidget* root = gtk_widget_get_toplevel(GTK_WIDGET(web_view));
                     if (root != nullptr && gtk_widget_is_toplevel(root) && GTK_IS_WINDOW(root)) {
                       gtk_widget_destroy(root);
                     }
                   }),
                   nullptr);
}

void connect_navigation_handlers(WebKitWebView* view, NavigationContext& context) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &context);
  g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), &context);
}

}  // namespace larkspire::linux_platform
