/* The baseline for the shell's start-up, memory and IPC figures: the least a
 * GTK 3 + WebKit2GTK program can do to show a URL in a 1280 x 800 window with a
 * persistent profile.
 * Usage: minimal-webview URL PROFILE_DIR [--reply-handler]
 * --reply-handler adds the engine's own fastest page-to-native channel, a
 * script message handler with a reply: window.webkit.messageHandlers.bench
 * .postMessage(x) resolves to "granted", as the shell's permission command does. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* target_url;
static const char* profile_dir;
static gboolean with_reply_handler;

static gboolean on_message_with_reply(WebKitUserContentManager* manager, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer user_data) {
  (void)manager;
  (void)user_data;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "granted");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void activate(GtkApplication* app, gpointer user_data) {
  (void)user_data;
  char* cache_dir = g_build_filename(profile_dir, "cache", NULL);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", profile_dir,
                                                                   "base-cache-directory", cache_dir, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  /* As a browser would run it: the web process confined. */
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_reply_handler) {
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message_with_reply), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), target_url);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  g_free(cache_dir);
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && g_strcmp0(argv[3], "--reply-handler") != 0)) {
    g_printerr("usage: %s URL PROFILE_DIR [--reply-handler]\n", argv[0]);
    return 2;
  }
  target_url = argv[1];
  profile_dir = argv[2];
  with_reply_handler = argc == 4;
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
