// Keyboard and wheel controls of the main window's page, and spell checking.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// Ctrl + plus / minus / 0 and Ctrl + wheel zoom the page (30 % to 300 %);
// F5 and Ctrl + R reload it, or retry on the connection page. The zoom keys act
// before the page sees them; the reload keys only when the page left them alone.
void install_page_controls(GtkWindow* window, WebKitWebView* web_view);

// Spell checking in text fields for Russian and English (the hunspell
// dictionaries ru_RU and en_US); a missing dictionary is logged. The
// dictionaries take tens of megabytes and a few hundred milliseconds, so they
// load when a page of the content manager's view first focuses a text field.
void enable_spell_checking_when_typing(WebKitUserContentManager* manager, WebKitWebContext* context);

}  // namespace larkspire::linux_platform
