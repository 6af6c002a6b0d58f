/*
 * Checks the tray's text helpers. A badge label is read as an unread count that sets both the
 * tooltip and the status. The autostart desktop entry runs the given program with --background,
 * quoting the path where needed.
 */
#include "shell/desktop/tray.h"

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

TEST(Tray, TheUnreadCountShowsInTheTooltipAndStatus) {
  struct Case {
    std::string_view badge;
    std::string tooltip;
    std::string_view status;
  } cases[] = {
      {"", "Ларкспайр", "Active"},
      {"0", "Ларкспайр", "Active"},
      {"3", "Ларкспайр: 3 непрочитанных", "NeedsAttention"},
      {"99", "Ларкспайр: 99 непрочитанных", "NeedsAttention"},
      {"3a", "Ларкспайр", "Active"},
      {"-1", "Ларкспайр", "Active"},
  };
  // Only a plain positive decimal label counts as unread. Empty, "0", labels with non-digits and
  // "-1" all give the bare name and Active.
  for (const auto& c : cases) {
    const auto unread = unread_from_badge_label(c.badge);
    EXPECT_EQ(tray_tooltip(unread), c.tooltip) << c.badge;
    EXPECT_EQ(tray_status(unread), c.status) << c.badge;
  }
}

TEST(Tray, TheAutostartEntryQuotesTheProgramItStarts) {
  struct Case {
    std::string_view program;
    std::string exec;
  } cases[] = {
      {"/home/u/.local/opt/Larkspire.AppDir/AppRun", "Exec=/home/u/.local/opt/Larkspire.AppDir/AppRun --background"},
      {"/home/u/Мои программы/Larkspire.AppDir/AppRun",
       "Exec=\"/home/u/Мои программы/Larkspire.AppDir/AppRun\" --background"},
      {"/opt/a$b`c\"d\\e/AppRun", "Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e/AppRun\" --background"},
      {"/opt/100%/AppRun", "Exec=\"/opt/100%%/AppRun\" --background"},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart_entry(c.program);
    // The newlines on both sides make the Exec line a whole line of its own, not part of another
    // key.
    EXPECT_NE(entry.find("\n" + c.exec + "\n"), std::string::npos) << entry;
    // rfind from position 0 only tests for a prefix, so the entry must begin with its group
    // header.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  }
}

}  // namespace
}  // namespace larkspire::shell
