// Commands the user gives the page from the keyboard: reload, which on the
// connection page means another attempt to reach the portal.
#pragma once

#include <string_view>

namespace larkspire::shell {

// The shell's own connection page (larkspire://localhost/...).
bool is_connection_page(std::string_view page_url);

// Asks the connection page for another attempt, as its retry button does; an
// attempt under way is left alone, and a page without the button is reloaded.
inline constexpr std::string_view CONNECTION_RETRY_SCRIPT =
    "(function(){var b=document.getElementById('retry');if(!b){location.reload();return;}"
    "if(!b.hidden)b.click();})();";

}  // namespace larkspire::shell
