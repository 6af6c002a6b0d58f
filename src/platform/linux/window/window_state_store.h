// The main window's remembered size, maximised state and page zoom, kept in
// a key file under $XDG_STATE_HOME/<app id>/.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/result.h"
#include "shell/platform_services.h"
#include "shell/page/window_state.h"

namespace larkspire::linux_platform {

// $XDG_STATE_HOME/<app id> (by default ~/.local/state/<app id>).
std::string window_state_folder();

class WindowStateStore {
 public:
  explicit WindowStateStore(std::string folder = window_state_folder());
  ~WindowStateStore();
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  // Gives the window and its web view the remembered state before the window
  // is shown (a missing or unreadable file gives the defaults), and writes the
  // state when the window closes or the application shuts down.
  void attach(GtkApplication* application, GtkWindow* window, WebKitWebView* web_view);

  // The state of the attached window as it is now.
  shell::WindowState current() const;
  // Writes the state atomically (a new file renamed over the old one).
  Status<std::string> save(const shell::WindowState& state) const;

 private:
  shell::WindowState load() const;
  // Once: at the window's close request, or when the application shuts down with the window open.
  void save_on_exit();

  std::string folder_;
  std::string path_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  bool saved_ = false;
};

}  // namespace larkspire::linux_platform
