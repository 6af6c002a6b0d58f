/*
 * Binds the shell's main-window interface to one GTK window and its web view. attach must come
 * first: it records both pointers and hooks the window's destroy, which clears them so the script
 * and load calls report the window missing afterwards, and the view's commits, which keep
 * current_url to the page actually shown. The badge label also feeds the unread listener, and
 * bring_forward spends a stored activation token once.
 */
#include "platform/linux/window/main_window.h"

#include <utility>

#include "platform/linux/desktop/desktop_notifications.h"
#include "platform/linux/window/window_presentation.h"
#include "shell/desktop/tray.h"

namespace larkspire::linux_platform {

void LinuxMainWindow::attach(GtkWindow* window, WebKitWebView* web_view) {
  window_ = window;
  web_view_ = web_view;
  // The lookup by label fails once the window is gone.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* main_window = static_cast<LinuxMainWindow*>(self);
                     main_window->window_ = nullptr;
                     main_window->web_view_ = nullptr;
                     main_window->committed_url_.clear();
                   }),
                   this);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     // Only a commit updates the address: a load that starts, or fails before
                     // committing, leaves the last shown page's URL.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     static_cast<LinuxMainWindow*>(self)->committed_url_ = uri != nullptr ? uri : "";
                   }),
                   this);
}

Status<std::string> LinuxMainWindow::set_badge_label(std::optional<std::string> label) {
  // The listener hears the count even when setting the badge then fails; no label is read as an
  // empty one.
  if (unread_listener_) unread_listener_(shell::unread_from_badge_label(label.value_or("")));
  return badge_.set(std::move(label));
}

void LinuxMainWindow::bring_forward() {
  // Taken and cleared, so a token serves only one presentation; with none stored, an empty string
  // is passed.
  const std::string token = std::exchange(activation_token_, std::string());
  ++presentations_;
  present_window(window_, token);
}

Status<std::string> LinuxMainWindow::evaluate_script(const std::string& script) {
  if (web_view_ == nullptr) return unexpected(std::string("main window missing"));
  // No callback is given, so the script's result and any error it raises are dropped.
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status<std::string> LinuxMainWindow::load_url(const std::string& url_text) {
  if (web_view_ == nullptr) return unexpected(std::string("main window missing"));
  webkit_web_view_load_uri(web_view_, url_text.c_str());
  return {};
}

void LinuxMainWindow::set_title(const std::string& title) {
  if (window_ != nullptr) gtk_window_set_title(window_, title.c_str());
}

}  // namespace larkspire::linux_platform
