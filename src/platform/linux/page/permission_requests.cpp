/*
 * Answers the web view's permission requests. Everything but camera and microphone is denied. A
 * media request is decided from answers remembered per origin in a file under the state folder, or
 * is put to the user in a modal dialog whose allow or deny is written back to that file. Only one
 * question is open at a time: ask sets the asking flag, the dialog's response clears it, and
 * requests arriving in between are denied. The file is read afresh for each request and for each
 * answer.
 */
#include "platform/linux/page/permission_requests.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <glib/gstdio.h>

#include "platform/linux/support/accessibility.h"
#include "platform/linux/support/dialog_window.h"
#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/support/private_files.h"
#include "shell/identity/app_info.h"
#include "shell/page/media_permissions.h"
#include "shell/platform_services.h"
#include "url/url.h"

namespace larkspire::linux_platform {
namespace {

// Button labels: the deny button answers GTK_RESPONSE_REJECT and is the default, the allow button
// answers GTK_RESPONSE_ACCEPT.
constexpr const char* kAllowLabel = "Разрешить";
constexpr const char* kDenyLabel = "Запретить";
// A remembered-answers file above 64 KiB is not read.
constexpr goffset kMaxFileBytes = 64 * 1024;

struct PermissionRequests {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  std::string path;
  std::string folder;
  bool asking = false;  // one question at a time; requests meanwhile are refused

  // Returns an empty set, as if nothing had been remembered, when the path is missing, is a
  // symlink or other non-regular file (lstat does not follow links), is too large, or cannot be
  // read.
  shell::MediaPermissions load() const {
    GStatBuf info;
    if (g_lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes) return {};
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
    glib::CharPtr owned(contents);
    return shell::MediaPermissions::parse(std::string_view(contents, length));
  }

  // Writes the whole serialized set through replace_file. A failure is only logged, so the current
  // request is still answered.
  void save(const shell::MediaPermissions& permissions) const {
    if (auto saved = replace_file(folder, path, permissions.serialize()); !saved) {
      shell::log_line("media permissions not saved: " + saved.error());
    }
  }
};

// What the dialog's response needs after ask returns. It holds its own reference on the request,
// so the request outlives the signal that delivered it. It is deleted when the response handler's
// closure is destroyed with the dialog.
struct Question {
  PermissionRequests* owner;
  glib::ObjectPtr<WebKitPermissionRequest> request;
  std::string origin;
  shell::MediaRequest media;
};

void answer(WebKitPermissionRequest* request, bool allowed) {
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

// The question names the origin's host, or the origin text itself when it does not parse as a URL.
void ask(PermissionRequests& requests, WebKitPermissionRequest* request, const std::string& origin,
         shell::MediaRequest media) {
  const auto parsed = url::parse(origin);
  const std::string host = parsed ? parsed->host_text() : origin;
  GtkWidget* dialog = gtk_message_dialog_new(requests.window, GtkDialogFlags(GTK_DIALOG_MODAL |
                                                                             GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             shell::media_question(host, media).c_str());
  title_message_dialog(GTK_MESSAGE_DIALOG(dialog), shell::media_question_title(host, media).c_str());
  keep_parent_closable(GTK_WINDOW(dialog));
  gtk_dialog_add_button(GTK_DIALOG(dialog), kDenyLabel, GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kAllowLabel, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // asking is set only together with a live dialog, and only its response clears it.
  auto* question = new Question{&requests, glib::retain(request), origin, media};
  requests.asking = true;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* shown, int response, gpointer data) {
        auto* asked = static_cast<Question*>(data);
        // Only the two buttons are answers to keep; closing the dialog refuses this once.
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
          // Reloads the file before remembering, so anything saved since this request was decided
          // is kept and not overwritten with an older set.
          shell::MediaPermissions permissions = asked->owner->load();
          permissions.remember(asked->origin, asked->media, response == GTK_RESPONSE_ACCEPT);
          asked->owner->save(permissions);
        }
        // Cleared for every response, including closing the dialog, so the next request can be
        // asked.
        asked->owner->asking = false;
        answer(asked->request.get(), response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(shown));
      }),
      question, +[](gpointer data, GClosure*) { delete static_cast<Question*>(data); }, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

// Always returns TRUE: every request is settled here, at once or later through the dialog.
gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
  auto& requests = *static_cast<PermissionRequests*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);  // location, notifications, MIDI, clipboard and the rest
    return TRUE;
  }
  auto* media_request = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const shell::MediaRequest media{webkit_user_media_permission_is_for_audio_device(media_request) != FALSE,
                                  webkit_user_media_permission_is_for_video_device(media_request) != FALSE};
  const char* page = webkit_web_view_get_uri(web_view);
  // An origin is given only for pages that media_origin_to_ask accepts against the portal's
  // origin. Otherwise, or while a question is open, the request is denied and nothing is
  // remembered.
  const auto origin = shell::media_origin_to_ask(page != nullptr ? page : "", build::kPortalOrigin);
  if (!origin || requests.asking) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The remembered answer for this origin and device set decides; Ask leaves the request open
  // until the dialog answers it.
  switch (requests.load().decide(*origin, media)) {
    case shell::MediaDecision::Allow: answer(request, true); break;
    case shell::MediaDecision::Deny: answer(request, false); break;
    case shell::MediaDecision::Ask: ask(requests, request, *origin, media); break;
  }
  return TRUE;
}

// Walks every engine feature and enables the one identified as MockCaptureDevices on this view's
// settings; if no feature has that name, nothing changes.
void enable_mock_capture_devices(WebKitWebView* web_view) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_str_equal(webkit_feature_get_identifier(feature), "MockCaptureDevices")) {
      webkit_settings_set_feature_enabled(webkit_web_view_get_settings(web_view), feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

void install_permission_requests(GtkWindow* window, WebKitWebView* web_view, std::string state_folder) {
  auto* requests = new PermissionRequests;
  requests->window = window;
  requests->web_view = web_view;
  glib::CharPtr path(g_build_filename(state_folder.c_str(),
                                      std::string(shell::MEDIA_PERMISSIONS_FILE_NAME).c_str(), nullptr));
  requests->path = path.get();
  requests->folder = std::move(state_folder);
  // The view owns the state: it is deleted when the view is finalized, the same lifetime as the
  // handler connected below.
  g_object_set_data_full(G_OBJECT(web_view), "larkspire-permission-requests", requests,
                         +[](gpointer data) { delete static_cast<PermissionRequests*>(data); });
  g_signal_connect(web_view, "permission-request", G_CALLBACK(on_permission_request), requests);
  // For tests on machines without a camera or microphone: the engine's stand-in devices.
  if (const char* mock = std::getenv("LARKSPIRE_MOCK_CAPTURE_DEVICES"); mock != nullptr && g_str_equal(mock, "1")) {
    enable_mock_capture_devices(web_view);
  }
}

}  // namespace larkspire::linux_platform
