/*
 * Replaces the web view's file chooser with a native GTK open dialog whose titles and buttons are
 * Russian. A document-start script in a separate script world posts the accept string of the file
 * input being activated, and that string is kept in per-view state. When the engine then asks for
 * a chooser, the engine's MIME types and that string are turned into one filter plus an "all
 * files" filter, and the stored string is cleared. The dialog's response selects the local paths
 * or cancels the request. The response then drops the references taken when the dialog opened.
 */
#include "platform/linux/page/file_chooser.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/embedded_assets.h"
#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/page/user_scripts.h"
#include "shell/page/file_chooser_filter.h"
#include "shell/identity/local_pages.h"

namespace larkspire::linux_platform {
namespace {

// The title depends on whether the request allows several files.
constexpr const char* kChooseFile = "Выбор файла";
constexpr const char* kChooseFiles = "Выбор файлов";
constexpr const char* kOpen = "Открыть";
constexpr const char* kCancel = "Отмена";

// Per web view, for the life of the view.
struct FileChooserState {
  // The parent of each dialog, which is modal to it.
  GtkWindow* window;
  std::optional<std::string> reported_accept;  // of the input activated last, used once
};

// GTK 3 matches patterns case by case: "pdf" becomes "*.[pP][dD][fF]", and the glob's own
// characters in a suffix stand for themselves.
std::string case_insensitive_suffix_pattern(const std::string& suffix) {
  std::string pattern = "*.";
  for (const char c : suffix) {
    if (g_ascii_isalpha(c)) {
      pattern += {'[', g_ascii_tolower(c), g_ascii_toupper(c), ']'};
    } else if (c == '*' || c == '?' || c == '[' || c == '\\') {
      pattern += {'[', c, ']'};
    } else {
      pattern += c;
    }
  }
  return pattern;
}

GtkFileFilter* make_filter(const shell::FileFilterRules& rules) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, shell::filter_display_name(rules).c_str());
  for (const auto& type : rules.mime_types) gtk_file_filter_add_mime_type(filter, type.c_str());
  for (const auto& suffix : rules.suffixes) {
    gtk_file_filter_add_pattern(filter, case_insensitive_suffix_pattern(suffix).c_str());
  }
  return filter;
}

// `data` is the request reference taken at connection time. The dialog is the one created in
// on_run_file_chooser.
void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      glib::CharPtr path(g_file_get_path(G_FILE(item->data)));
      // Files without a local path are skipped. If every file is skipped, the request is cancelled
      // as if the user had pressed Cancel.
      if (path) paths.emplace_back(path.get());
    }
    g_slist_free_full(files, g_object_unref);
  }
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
  } else {
    std::vector<const char*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    // The engine expects a null-terminated array of paths.
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, list.data());
  }
  // Drops the request reference taken at connect time and the dialog's creation reference. Neither
  // is used after this point.
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* state = static_cast<FileChooserState*>(data);
  std::vector<std::string> engine_types;
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
    for (const gchar* const* type = types; *type != nullptr; ++type) engine_types.emplace_back(*type);
  }
  const shell::FileFilterRules rules = shell::chooser_filter(engine_types, state->reported_accept);
  // The reported accept is used once, so a chooser that was not preceded by a new report falls
  // back to the engine's types alone.
  state->reported_accept.reset();

  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(multiple ? kChooseFiles : kChooseFile, state->window,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, kOpen, kCancel);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  // With no rules, no filter is added and every file is shown.
  if (!rules.empty()) {
    GtkFileFilter* wanted = make_filter(rules);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), wanted);
    GtkFileFilter* everything = gtk_file_filter_new();
    gtk_file_filter_set_name(everything, std::string(shell::ALL_FILES_FILTER_NAME).c_str());
    gtk_file_filter_add_pattern(everything, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), everything);
    // The page's filter is selected at first, and the user can switch to all files.
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), wanted);
    g_object_unref(wanted);
    g_object_unref(everything);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Returning TRUE tells the engine the request is handled here. The request is answered later, in
  // on_chooser_response.
  return TRUE;
}

void on_file_input(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<FileChooserState*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  // Messages that are not strings leave the stored accept unchanged.
  if (!jsc_value_is_string(message)) return;
  glib::CharPtr text(jsc_value_to_string(message));
  // A null conversion is stored as an empty string, which differs from having no reported accept.
  state->reported_accept = std::string(text ? text.get() : "");
}

}  // namespace

void install_file_chooser(GtkWindow* window, WebKitWebView* web_view) {
  // The state is freed together with the view.
  auto* state = new FileChooserState{window, std::nullopt};
  g_object_set_data_full(G_OBJECT(web_view), "larkspire-file-chooser", state,
                         +[](gpointer data) { delete static_cast<FileChooserState*>(data); });
  g_signal_connect(web_view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), state);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view);
  const std::string world(shell::IPC_SCRIPT_WORLD);
  const std::string handler(shell::FILE_INPUT_MESSAGE_HANDLER);
  // The handler is connected to the detailed signal named after the message handler, so only that
  // handler's messages reach on_file_input.
  g_signal_connect(manager, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_file_input), state);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, handler.c_str(), world.c_str());
  // The script is injected at document start in every frame, in the same world where the handler
  // is registered.
  add_document_start_script(manager, assets::file_input_world_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                            world.c_str());
}

}  // namespace larkspire::linux_platform
