/*
 * Tests how the shell handles windows a page opens without an address. is_blank_window_request
 * classifies the requested URL, and admit_blank_window admits such a window only after a user
 * gesture and while fewer than kMaxPendingWindows are waiting, logging each refusal to stderr.
 * decide_pending_navigation picks what the first real navigation does, handing outside links to
 * the opener. shows_pending_window and portal_page_for_main_window decide when the window appears
 * and how a portal address moves to the main window.
 */
#include "shell/navigation/pending_window.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes.h"

namespace larkspire::shell {
namespace {

using testing::RecordingOpener;

const PortalAddress& portal() {
  // Parsed once into a function-local static; the literal is a valid URL, so the result is
  // dereferenced unchecked.
  static const PortalAddress address = *url::parse("https://portal.larkspire.ru");
  return address;
}

// Each log entry ends in a newline, so counting newlines counts logged lines.
size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(PendingWindow, OnlyWindowsWithNoAddressAreBlank) {
  // A fragment on about:blank is still blank; about:srcdoc and a lone space are not.
  for (const std::string_view blank : {"", "about:blank", "about:blank#top"}) {
    EXPECT_TRUE(is_blank_window_request(blank)) << blank;
  }
  for (const std::string_view other : {"about:srcdoc", "https://portal.larkspire.ru/", "javascript:void(0)", " "}) {
    EXPECT_FALSE(is_blank_window_request(other)) << other;
  }
}

// The refusal for a full queue states the count it reached, so the expected text assumes
// kMaxPendingWindows is 4; one below the limit is still admitted.
TEST(PendingWindow, ABlankWindowNeedsTheUsersGestureAndRoomAndEveryRefusalIsLogged) {
  const struct {
    bool gesture;
    std::size_t pending;
    bool admitted;
    std::string_view logged;
  } cases[] = {
      {true, 0, true, ""},
      {true, kMaxPendingWindows - 1, true, ""},
      {false, 0, false, "larkspire-native: blank window refused: no user gesture opened it\n"},
      {true, kMaxPendingWindows, false, "larkspire-native: blank window refused: 4 blank windows are already waiting\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(admit_blank_window(c.gesture, c.pending), c.admitted);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
  }
}

// about:blank and about:srcdoc keep waiting, and portal addresses, downloads included, load as
// portal pages. Other http(s) and mailto targets, including the portal host over plain http, go to
// the opener and the window closes. javascript, file, data and unparsable targets close it with
// one log line and open nothing.
TEST(PendingWindow, TheFirstRealNavigationDecidesThroughTheLinkPolicy) {
  const struct {
    std::string_view target;
    PendingStep step;
    std::vector<std::string> opened;
    std::size_t log_lines;
  } cases[] = {
      {"about:blank", PendingStep::StayPending, {}, 0},
      {"about:srcdoc", PendingStep::StayPending, {}, 0},
      {"https://portal.larkspire.ru/documents/5?edit=1#top", PendingStep::LoadPortalPage, {}, 0},
      {"https://portal.larkspire.ru/api/export/5.pdf", PendingStep::LoadPortalPage, {}, 0},
      {"https://passport.yandex.ru/auth", PendingStep::ShowSignIn, {}, 0},
      {"https://example.org/report", PendingStep::Close, {"https://example.org/report"}, 0},
      {"mailto:someone@example.org", PendingStep::Close, {"mailto:someone@example.org"}, 0},
      {"http://portal.larkspire.ru/", PendingStep::Close, {"http://portal.larkspire.ru/"}, 0},
      {"javascript:alert(1)", PendingStep::Close, {}, 1},
      {"file:///etc/passwd", PendingStep::Close, {}, 1},
      {"data:text/html,hi", PendingStep::Close, {}, 1},
      {"not a url", PendingStep::Close, {}, 1},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decide_pending_navigation(c.target, portal(), opener), c.step) << c.target;
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opener.opened, c.opened) << c.target;
    EXPECT_EQ(count_lines(logged), c.log_lines) << c.target << ": " << logged;
  }
}

// Only the committed sign-in page shows the window; blank, portal, outside, data and javascript
// pages do not, and neither does a host that merely starts with the sign-in host.
TEST(PendingWindow, OnlyACommittedSignInPageShowsTheWindow) {
  const struct {
    std::string_view committed;
    bool shown;
  } cases[] = {
      {"https://passport.yandex.ru/auth?retpath=x", true},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"", false},
      {"https://portal.larkspire.ru/documents/5", false},
      {"https://example.org/report", false},
      {"data:text/html,<h1>Вход</h1>", false},
      {"javascript:alert(1)", false},
      {"http://passport.yandex.ru.example.org/auth", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shows_pending_window(c.committed, portal()), c.shown) << c.committed;
}

// Path, query and fragment are kept; a bare origin gives "/", and any other host gives nullopt.
TEST(PendingWindow, APortalPageOpensInTheMainWindowWithItsPathQueryAndFragment) {
  EXPECT_EQ(portal_page_for_main_window("https://portal.larkspire.ru/documents/5?edit=1#top", portal()),
            "/documents/5?edit=1#top");
  EXPECT_EQ(portal_page_for_main_window("https://portal.larkspire.ru", portal()), "/");
  EXPECT_EQ(portal_page_for_main_window("https://example.org/documents/5", portal()), std::nullopt);
}

}  // namespace
}  // namespace larkspire::shell
