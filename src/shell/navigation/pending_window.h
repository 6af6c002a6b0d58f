// Blank windows a page opens during the user's click ("create a new document",
// "download as…": window.open('') first, its address set once the server has
// answered). Such a window is kept, unshown, as a pending window; its first
// real navigation decides through the link policy what becomes of it. A blank
// window without a user gesture is refused, as is one over the bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform_services.h"
#include "shell/identity/portal_address.h"

namespace larkspire::shell {

// A pending window that has not navigated by then goes away.
inline constexpr std::chrono::seconds kPendingWindowLifetime{60};
// At most this many pending windows at a time; more are refused.
inline constexpr std::size_t kMaxPendingWindows = 4;

// A request for a window with no address: window.open() with none, "" or about:blank.
bool is_blank_window_request(std::string_view target);

// Whether a blank window may open as a pending one; a refusal writes one log line.
bool admit_blank_window(bool user_gesture, std::size_t pending_now);

enum class PendingStep {
  StayPending,    // not a real navigation yet (about:blank, about:srcdoc): it goes on waiting
  LoadPortalPage, // the portal: loaded in the pending window until its answer shows a page or a download
  ShowSignIn,     // a sign-in page: the pending window becomes a sign-in window
  Close,          // handed to the user's browser, or refused (one log line): the window goes
};

// The first real navigation of a pending window. The window was opened in the
// user's gesture, so an outside page goes to the opener here.
PendingStep decide_pending_navigation(std::string_view target, const PortalAddress& portal, UrlOpener& opener);

// The page a pending window's main frame has committed: the window is shown only for
// a page the link policy opens as a sign-in window, never for a document the opener
// wrote into the blank one (about:blank) or anything else.
bool shows_pending_window(std::string_view committed, const PortalAddress& portal);

// A portal page answered in a pending window (not a download): the path, query
// and fragment that the main window opens instead, or nothing when the URL is
// not the portal's.
std::optional<std::string> portal_page_for_main_window(std::string_view target, const PortalAddress& portal);

}  // namespace larkspire::shell
