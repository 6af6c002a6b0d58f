/*
 * Recovers the page when its web process ends or stops responding. install_page_recovery creates
 * one PageRecovery per view, lets the view own it, and connects three signals that share it.
 * load-changed records the last committed page, skipping the shell's error pages.
 * notify::is-web-process-responsive opens a wait-or-reload dialog. web-process-terminated either
 * reloads the recorded page or loads an error page in its place. Choosing reload in the dialog
 * ends the process and leaves the reload to the termination handler, and ended_for_reload tells
 * that end apart from a crash.
 */
#include "platform/linux/page/page_recovery.h"

#include <string>

#include "platform/linux/support/accessibility.h"
#include "platform/embedded_assets.h"
#include "shell/page/crash_recovery.h"
#include "shell/identity/local_pages.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

// The error page's own address: a shell page, never the portal's origin.
constexpr const char* kCrashPageUri = "larkspire://localhost/page-crashed";
// Title and body of the unresponsive-page dialog; the title is also handed to
// title_message_dialog.
constexpr const char* kUnresponsiveTitle = "Страница не отвечает";
constexpr const char* kUnresponsiveText = "Можно подождать, пока она снова ответит, или перезагрузить её.";
// Button labels: the first answers GTK_RESPONSE_REJECT (keep waiting, also the default), the
// second GTK_RESPONSE_ACCEPT (end the process and reload).
constexpr const char* kWaitLabel = "Подождать";
constexpr const char* kReloadLabel = "Перезагрузить";

// State shared by the three signal handlers of one view, owned by the view through
// g_object_set_data_full and deleted with it.
struct PageRecovery {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  // Given the time of each unrequested end, answers whether to reload again or to show the error
  // page.
  shell::CrashRecovery crashes;
  std::string page_url;          // the last page shown, not the error page
  bool ended_for_reload = false;  // the shell itself ended the process to reload
  // The open wait-or-reload dialog, or nullptr; at most one is shown at a time.
  GtkWidget* unresponsive_dialog = nullptr;
};

// Clears the field before destroying, so it never points at a destroyed widget; a no-op when no
// dialog is open.
void close_unresponsive_dialog(PageRecovery& recovery) {
  if (recovery.unresponsive_dialog == nullptr) return;
  GtkWidget* dialog = recovery.unresponsive_dialog;
  recovery.unresponsive_dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void reload_page(PageRecovery& recovery) {
  // Falls back to the start page when nothing has committed yet, e.g. a crash during the very
  // first load.
  const std::string target = recovery.page_url.empty() ? std::string(shell::START_PAGE) : recovery.page_url;
  webkit_web_view_load_uri(recovery.web_view, target.c_str());
}

// Memory limit maps to OutOfMemory, an API termination to Ended, and a crash or any unlisted value
// to Crashed.
shell::WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return shell::WebProcessEnd::OutOfMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return shell::WebProcessEnd::Ended;
    case WEBKIT_WEB_PROCESS_CRASHED: break;
  }
  return shell::WebProcessEnd::Crashed;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& recovery = *static_cast<PageRecovery*>(data);
  // The process is gone, so an open "not responding" question no longer applies.
  close_unresponsive_dialog(recovery);
  // An end the shell asked for from the dialog reloads at once, without being recorded in the
  // crash history and without an error page.
  if (recovery.ended_for_reload) {
    recovery.ended_for_reload = false;
    shell::log_line("web process ended after it stopped responding; reloading the page");
    reload_page(recovery);
    return;
  }
  const shell::WebProcessEnd end = end_of(reason);
  // Only unrequested ends reach the crash history, which gets this end's time and answers Reload
  // or the error page.
  const shell::CrashResponse response = recovery.crashes.on_end(shell::CrashRecovery::Clock::now());
  shell::log_line("web process " + std::string(shell::end_reason_log_name(end)) +
                  (response == shell::CrashResponse::Reload ? "; reloading the page" : "; showing the error page"));
  if (response == shell::CrashResponse::Reload) {
    reload_page(recovery);
    return;
  }
  // The error page names the cause and carries the page to go back to. Loaded as alternate HTML
  // under kCrashPageUri, its commit is skipped by load-changed, so page_url keeps the real page.
  const std::string page = shell::crash_page_html(assets::crash_page_template(), end,
                                                  recovery.page_url.empty() ? std::string(shell::START_PAGE)
                                                                            : recovery.page_url);
  webkit_web_view_load_alternate_html(recovery.web_view, page.c_str(), kCrashPageUri, nullptr);
}

// Runs on each change of the responsiveness property: responsive again closes the question, and
// unresponsive opens it unless one is already shown.
void on_responsiveness_changed(WebKitWebView* web_view, GParamSpec*, gpointer data) {
  auto& recovery = *static_cast<PageRecovery*>(data);
  if (webkit_web_view_get_is_web_process_responsive(web_view)) {
    close_unresponsive_dialog(recovery);
    return;
  }
  if (recovery.unresponsive_dialog != nullptr) return;
  shell::log_line("web process stopped responding");
  GtkWidget* dialog = gtk_message_dialog_new(recovery.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", kUnresponsiveTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kUnresponsiveText);
  title_message_dialog(GTK_MESSAGE_DIALOG(dialog), kUnresponsiveTitle);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kWaitLabel, GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kReloadLabel, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // The handler is bound to recovery, not the dialog, so it forgets the dialog only if it is still
  // the current one. Reload sets ended_for_reload before terminating, so on_web_process_terminated
  // reloads instead of recording a crash.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, int response, gpointer data) {
                     auto& bound = *static_cast<PageRecovery*>(data);
                     if (bound.unresponsive_dialog == GTK_WIDGET(shown)) bound.unresponsive_dialog = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(shown));
                     if (response == GTK_RESPONSE_ACCEPT) {
                       bound.ended_for_reload = true;
                       webkit_web_view_terminate_web_process(bound.web_view);
                     }
                   }),
                   &recovery);
  recovery.unresponsive_dialog = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void install_page_recovery(GtkWindow* window, WebKitWebView* web_view) {
  auto* recovery = new PageRecovery;
  recovery->window = window;
  recovery->web_view = web_view;
  // The state is deleted when the view is finalized, so the handlers connected with it below never
  // see it freed while the view lives.
  g_object_set_data_full(G_OBJECT(web_view), "larkspire-page-recovery", recovery,
                         +[](gpointer data) { delete static_cast<PageRecovery*>(data); });
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), recovery);
  g_signal_connect(web_view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), recovery);
  // The page to reload is the one last committed, never the error page itself.
  g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event,
                                                            gpointer data) {
                     // Only commits count: a load that starts and then fails does not replace the
                     // page to bring back.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     // The shell's own error pages are never the page to bring back.
                     if (uri == nullptr || g_str_has_prefix(uri, kCrashPageUri) ||
                         g_str_has_prefix(uri, "larkspire://localhost/connection-failed")) {
                       return;
                     }
                     // Copies the URI. E.g. a portal page commits, then the process crashes: the
                     // crash page's own commit is skipped, so a later reload still targets the
                     // portal page.
                     static_cast<PageRecovery*>(data)->page_url = uri;
                   }),
                   recovery);
}

}  // namespace larkspire::linux_platform
