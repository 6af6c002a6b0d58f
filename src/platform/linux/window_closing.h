// Closing the main window asks the page first: a page that holds its
// `beforeunload` (an upload running, a message half written) gets the question
// "Покинуть страницу?" ("Остаться" / "Покинуть"), and the window closes only
// on "Покинуть". Reloads and navigations that the page holds get the same question.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace larkspire::linux_platform {

void install_window_closing(GtkWindow* window, WebKitWebView* web_view);

// Ends the application the way the window's close button does, so the page is
// asked; whatever it answers, the application ends `bound_seconds` later at most.
void quit_through_window(GtkApplication* application, GtkWindow* window, unsigned bound_seconds);

}  // namespace larkspire::linux_platform
