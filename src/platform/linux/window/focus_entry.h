// The keyboard's way into the page: Tab from outside the web view (round from the page's
// own end, or from the find bar) lands on the page's first control, Shift+Tab on its last,
// as in a browser, instead of on the page as a whole with nothing focused in it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

void enter_page_at_its_edge(WebKitWebView* web_view);

}  // namespace larkspire::linux_platform
