// Closing the main window asks the page first: a page that holds its
// `beforeunload` (an upload running, a message half written) gets the question
// "Покинуть страницу?" ("Остаться" / "Покинуть"), and the window closes only
// on "Покинуть". Reloads and navigations that the page holds get the same question.
#pragma once

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// `hide_instead` decides whether the close button (or Ctrl+W) hides the window
// instead, with the shell running on; a quit always closes.
void install_window_closing(GtkWindow* window, WebKitWebView* web_view, std::function<bool()> hide_instead);

// Ends the application through the window, so the page is asked (when the
// window is shown); whatever it answers, the application ends `bound_seconds`
// later at most (0: no bound, for the user's own Ctrl+Q).
void quit_through_window(GtkApplication* application, GtkWindow* window, unsigned bound_seconds);

}  // namespace larkspire::linux_platform
