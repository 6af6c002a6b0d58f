#include "platform/linux/page/pending_windows.h"

#include <libsoup/soup.h>

#include <string>

#include "platform/linux/support/glib_ptr.h"
#include "shell/navigation/in_portal_navigation.h"
#include "shell/navigation/pending_window.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

// One pending window: owns its (unshown) view until the view is shown or goes.
struct Pending {
  NavigationContext* context = nullptr;
  WebKitWebView* view = nullptr;  // our reference, while pending
  guint expiry = 0;
  bool loading_portal_page = false;
  // A sign-in page was let through: the window shows once it has committed in the main frame.
  bool sign_in_requested = false;
};

// A view that shows nothing asks the user for nothing: its script dialogs end as
// dismissed at once (alert() returns, confirm() is false, prompt() null), its print()
// and permission requests are refused.
void refuse_what_needs_a_window(WebKitWebView* view, gpointer data) {
  g_signal_connect(view, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean { return TRUE; }), data);
  g_signal_connect(view, "print",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }), data);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   data);
}

gboolean release_view(gpointer view) {
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void hold_until_download_ends(WebKitWebView* view);

enum class Ending { Gone, Shown, Downloading };

// Ends the pending state, once: no handler or timer of it runs afterwards. The
// view goes (later: it may be inside its own signal now), or moves to its
// window, or waits for its download.
void end(Pending* pending, Ending ending) {
  if (pending->expiry != 0) g_source_remove(pending->expiry);
  pending->expiry = 0;
  --pending->context->pending_windows;
  g_signal_handlers_disconnect_matched(pending->view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, pending);
  WebKitWebView* view = pending->view;
  delete pending;
  switch (ending) {
    case Ending::Shown:
      g_object_unref(view);  // the window holds it now
      break;
    case Ending::Downloading:
      hold_until_download_ends(view);
      break;
    case Ending::Gone:
      g_idle_add(release_view, view);
      break;
  }
}

// The engine ends a download with the view that started it: a pending window
// that turned into a download stays (unshown) until the download has ended, or
// until the bound when it never starts.
struct HeldForDownload {
  WebKitWebView* view = nullptr;  // our reference
  glib::ObjectPtr<WebKitWebContext> context;
  gulong started_handler = 0;
  guint bound = 0;
};

void release_held(HeldForDownload* held) {
  if (held->started_handler != 0) g_signal_handler_disconnect(held->context.get(), held->started_handler);
  if (held->bound != 0) g_source_remove(held->bound);
  g_idle_add(release_view, held->view);
  delete held;
}

void hold_until_download_ends(WebKitWebView* view) {
  // Held, never shown, until it goes: no page, frame or window of its own (the "create"
  // handler of the pending state stays), nothing asked of the user.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType,
                                  gpointer) -> gboolean {
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  refuse_what_needs_a_window(view, nullptr);
  auto* held = new HeldForDownload{view, glib::retain(webkit_web_view_get_context(view))};
  held->started_handler = g_signal_connect(
      held->context.get(), "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download,
                                                               gpointer data) {
        auto* waiting = static_cast<HeldForDownload*>(data);
        if (webkit_download_get_web_view(download) != waiting->view) return;
        g_signal_handler_disconnect(waiting->context.get(), waiting->started_handler);
        waiting->started_handler = 0;
        if (waiting->bound != 0) g_source_remove(waiting->bound);
        waiting->bound = 0;
        // "finished" follows "failed" too.
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer ended) {
                           release_held(static_cast<HeldForDownload*>(ended));
                         }),
                         waiting);
      }),
      held);
  held->bound = g_timeout_add_seconds(static_cast<guint>(shell::kPendingWindowLifetime.count()),
                                      +[](gpointer data) -> gboolean {
                                        auto* waiting = static_cast<HeldForDownload*>(data);
                                        waiting->bound = 0;
                                        release_held(waiting);
                                        return G_SOURCE_REMOVE;
                                      },
                                      held);
}

bool is_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  const bool parsed = soup_message_headers_get_content_disposition(headers, &disposition, nullptr);
  const bool attachment = parsed && disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  NavigationContext& context = *pending->context;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Frames load nothing in a pending window (the engine names the frame of a
    // navigation only here): only the window's own page counts.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (!pending->loading_portal_page) return FALSE;
    if (is_download(response)) {
      // The download goes on without the window, which was never shown.
      webkit_policy_decision_download(decision);
      end(pending, Ending::Downloading);
      return TRUE;
    }
    // A portal page: the main window opens it, as for the portal's new-window links.
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    webkit_policy_decision_ignore(decision);
    if (const auto path = shell::portal_page_for_main_window(uri != nullptr ? uri : "", context.new_window_portal)) {
      shell::navigate_in_portal(context.main_window, context.new_window_portal, *path);
    }
    end(pending, Ending::Gone);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (shell::decide_pending_navigation(uri != nullptr ? uri : "", context.new_window_portal, context.opener)) {
    case shell::PendingStep::StayPending:
      webkit_policy_decision_use(decision);
      return TRUE;
    case shell::PendingStep::LoadPortalPage:
      pending->loading_portal_page = true;
      g_object_set_data(G_OBJECT(view), kActsForMainViewKey, GINT_TO_POINTER(1));
      webkit_policy_decision_use(decision);
      return TRUE;
    case shell::PendingStep::ShowSignIn:
      // Shown once the page has committed in the main frame: a frame's navigation looks
      // the same here, and until the commit the window would show what the opener wrote.
      pending->sign_in_requested = true;
      webkit_policy_decision_use(decision);
      return TRUE;
    case shell::PendingStep::Close:
      webkit_policy_decision_ignore(decision);
      end(pending, Ending::Gone);
      return TRUE;
  }
  return FALSE;
}

// load-changed speaks of the main frame only.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || !pending->sign_in_requested) return;
  NavigationContext& context = *pending->context;
  const char* uri = webkit_web_view_get_uri(view);
  if (!shell::shows_pending_window(uri != nullptr ? uri : "", context.new_window_portal)) return;
  show_second_window(view);
  connect_navigation_handlers(view, context);
  close_window_with_view(view);
  end(pending, Ending::Shown);
}

}  // namespace

GtkWidget* open_pending_window(WebKitWebView* opener_view, bool user_gesture, NavigationContext& context) {
  if (!shell::admit_blank_window(user_gesture, context.pending_windows)) return nullptr;
  ++context.pending_windows;
  auto* pending = new Pending{&context, WEBKIT_WEB_VIEW(g_object_ref_sink(new_related_view(opener_view)))};
  g_signal_connect(pending->view, "decide-policy", G_CALLBACK(on_decide_policy), pending);
  g_signal_connect(pending->view, "load-changed", G_CALLBACK(on_load_changed), pending);
  refuse_what_needs_a_window(pending->view, pending);
  // No windows of its own, and the page may close it before it navigates.
  g_signal_connect(pending->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  g_signal_connect(pending->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     end(static_cast<Pending*>(data), Ending::Gone);
                   }),
                   pending);
  pending->expiry = g_timeout_add_seconds(
      static_cast<guint>(shell::kPendingWindowLifetime.count()),
      +[](gpointer data) -> gboolean {
        auto* expired = static_cast<Pending*>(data);
        expired->expiry = 0;
        shell::log_line("blank window closed: no page was opened in it within " +
                        std::to_string(shell::kPendingWindowLifetime.count()) + " s");
        end(expired, Ending::Gone);
        return G_SOURCE_REMOVE;
      },
      pending);
  // WebKit takes no reference of its own: the pending window's is the view's.
  return GTK_WIDGET(pending->view);
}

}  // namespace larkspire::linux_platform
