/*
 * Builds a small script and opens a portal path in the main window. When the main window already
 * shows a portal-origin page, the path goes through the page's native bridge, falling back to
 * location.assign. Otherwise the path is resolved against the portal address and loaded directly.
 */
#include "shell/navigation/in_portal_navigation.h"

#include <nlohmann/json.hpp>

#include "shell/navigation/link_policy.h"
#include "shell/identity/portal_address.h"

namespace larkspire::shell {

std::string navigation_script(std::string_view normalized_href) {
  // JSON-encoding the href makes it a quoted, escaped JavaScript string literal. The try/catch
  // means that if the bridge throws, the code falls through to location.assign.
  return "(function(){var h=" + nlohmann::json(std::string(normalized_href)).dump() +
         ";try{if(window.__LARKSPIRE_NATIVE__&&typeof window.__LARKSPIRE_NATIVE__.navigate==='function')"
         "{window.__LARKSPIRE_NATIVE__.navigate(h);return;}}catch(e){}window.location.assign(h);})();";
}

void navigate_in_portal(MainWindow& main_window, const PortalAddress& portal, std::string_view href) {
  // An href that fails normalisation is dropped and logged before the window is checked, so it is
  // refused even when there is no window.
  const auto normalized = normalize_portal_href(href);
  if (!normalized) {
    log_line("blocked unsafe notification href");
    return;
  }
  if (!main_window.exists()) return;
  main_window.bring_forward();
  const auto shown = url::parse(main_window.current_url());
  // An unparseable current URL counts as non-portal, so the safe direct load is used.
  if (!shown || !is_portal_origin(*shown, portal)) {
    // The normalised path is resolved against the portal address, so the load always lands on the
    // portal origin.
    const auto target = url::parse(*normalized, &portal);
    const auto loaded = target ? main_window.load_url(target->href()) : Status<std::string>{};
    if (!loaded) log_line("navigate load failed: " + loaded.error());
    return;
  }
  const auto issued = main_window.evaluate_script(navigation_script(*normalized));
  if (!issued) log_line("navigate eval failed: " + issued.error());
}

}  // namespace larkspire::shell
