// The main window `main`: a GTK window holding the one WebKit web view.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/desktop/launcher_badge.h"
#include "shell/platform_services.h"
#include "shell/identity/portal_address.h"

namespace larkspire::linux_platform {

class LinuxMainWindow final : public shell::MainWindow {
 public:
  explicit LinuxMainWindow(GDBusConnection* session_bus) : badge_(session_bus) {}

  void attach(GtkWindow* window, WebKitWebView* web_view);
  // Told the unread count each time the portal sets the badge (the tray shows it too).
  void set_unread_listener(std::function<void(std::uint32_t)> listener) { unread_listener_ = std::move(listener); }
  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

  bool exists() const override { return window_ != nullptr; }
  Status<std::string> set_badge_label(std::optional<std::string> label) override;
  void bring_forward() override;
  // The token the desktop gave with the user's request (a notification's click, the
  // tray's activation); the next bring_forward presents the window with it.
  void set_activation_token(std::string token) { activation_token_ = std::move(token); }
  // How often the window was brought forward (by the user's requests, or the shell's own).
  unsigned presentations() const { return presentations_; }
  Status<std::string> evaluate_script(const std::string& script) override;
  void set_title(const std::string& title) override;
  std::string current_url() const override { return committed_url_; }
  Status<std::string> load_url(const std::string& url_text) override;

 private:
  std::string committed_url_;
  std::string activation_token_;
  unsigned presentations_ = 0;  // the page the view shows, not one still loading
  std::function<void(std::uint32_t)> unread_listener_;
  LauncherBadge badge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
};

}  // namespace larkspire::linux_platform
