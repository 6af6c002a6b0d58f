/*
 * Handles blank windows that a page opens inside the user's click. Admission is checked first, by
 * gesture and by the pending count. Once the window navigates, its first real URL is classified
 * through the same new-window verdict as other windows. The remaining helpers reuse that verdict
 * to decide whether the committed page is shown, and which portal path the main window opens
 * instead.
 */
#include "shell/navigation/pending_window.h"

#include "shell/navigation/external_opener.h"
#include "shell/navigation/link_policy.h"
#include "url/url.h"

namespace larkspire::shell {

bool is_blank_window_request(std::string_view target) {
  // An empty target is treated as blank without being parsed.
  if (target.empty()) return true;
  const auto parsed = url::parse(target);
  // Only about:blank counts as blank. Other about: pages, such as about:srcdoc, are not blank
  // requests.
  return parsed && parsed->scheme == "about" && parsed->pathname() == "blank";
}

bool admit_blank_window(bool user_gesture, std::size_t pending_now) {
  // The gesture check comes first, so a window without a gesture is refused whatever the count.
  if (!user_gesture) {
    log_line("blank window refused: no user gesture opened it");
    return false;
  }
  // The comparison uses >=, so with kMaxPendingWindows = 4, the fourth window is admitted when
  // three are waiting, and the fifth is refused.
  if (pending_now >= kMaxPendingWindows) {
    log_line("blank window refused: " + std::to_string(kMaxPendingWindows) + " blank windows are already waiting");
    return false;
  }
  return true;
}

PendingStep decide_pending_navigation(std::string_view target, const PortalAddress& portal, UrlOpener& opener) {
  const auto parsed = url::parse(target);
  if (!parsed) {
    log_line("blank window closed: its address is not a URL");
    return PendingStep::Close;
  }
  // Any about: URL means the window is still blank, so it keeps waiting rather than being judged.
  if (parsed->scheme == "about") return PendingStep::StayPending;
  const NewWindowVerdict verdict = decide_new_window_for(*parsed, portal);
  if (verdict.allow) return PendingStep::ShowSignIn;
  if (verdict.navigate_in_main) return PendingStep::LoadPortalPage;
  // There is no gesture check here, because the window was admitted only with one.
  if (verdict.hand_to_opener) {
    open_external(opener, *parsed);
    return PendingStep::Close;
  }
  // This is reached by URLs the policy neither allows, redirects nor hands over, such as a scheme
  // outside EXTERNAL_SCHEMES.
  log_line("blank window closed: its page may not open in the shell (" + parsed->scheme + ")");
  return PendingStep::Close;
}

bool shows_pending_window(std::string_view committed, const PortalAddress& portal) {
  const auto parsed = url::parse(committed);
  // about: is excluded explicitly, so a document written into the blank window is never shown.
  return parsed && parsed->scheme != "about" && decide_new_window_for(*parsed, portal).allow;
}

std::optional<std::string> portal_page_for_main_window(std::string_view target, const PortalAddress& portal) {
  const auto parsed = url::parse(target);
  if (!parsed) return std::nullopt;
  // This is the same path the new-window verdict would send to the main window; any URL that is
  // not the portal's gives nothing.
  return decide_new_window_for(*parsed, portal).navigate_in_main;
}

}  // namespace larkspire::shell
