/*
 * Tests the shell's key table: shell_key_action maps accelerator strings such as <Control>f to a
 * ShellKeyAction, page_gets_key_first says whether the page sees that key before the shell, and
 * shell_keys lists each accelerator only once.
 */
#include "shell/page/page_keys.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

// Several accelerators can share an action (F3 and <Control>g both give FindNext); an accelerator
// missing from the table gives nullopt.
TEST(PageKeys, FindPrintAndReloadKeysGoToThePageFirstClosingQuittingAndZoomStayWithTheShell) {
  using enum ShellKeyAction;
  const struct {
    std::string_view accelerator;
    ShellKeyAction action;
    bool page_first;
  } cases[] = {
      {"<Control>f", Find, true},           {"<Control>g", FindNext, true},
      {"F3", FindNext, true},               {"<Control><Shift>g", FindPrevious, true},
      {"<Shift>F3", FindPrevious, true},    {"<Control>p", Print, true},
      {"<Control>r", Reload, true},         {"F5", Reload, true},
      {"<Control>Home", ScrollToTop, true}, {"<Control>End", ScrollToBottom, true},
      {"<Control>w", CloseWindow, false},   {"<Control>q", Quit, false},
      {"<Control>plus", ZoomIn, false},     {"<Control>minus", ZoomOut, false},
      {"<Control>0", ZoomReset, false},
  };
  for (const auto& c : cases) {
    const auto action = shell_key_action(c.accelerator);
    ASSERT_TRUE(action.has_value()) << c.accelerator;
    EXPECT_EQ(*action, c.action) << c.accelerator;
    EXPECT_EQ(page_gets_key_first(*action), c.page_first) << c.accelerator;
  }
  EXPECT_FALSE(shell_key_action("<Control>t").has_value());
}

TEST(PageKeys, EveryAcceleratorIsListedOnce) {
  std::set<std::string_view> seen;
  // insert returns false in .second when the accelerator was already in the set, which flags a
  // duplicate entry.
  for (const ShellKey& key : shell_keys()) EXPECT_TRUE(seen.insert(key.accelerator).second) << key.accelerator;
}

}  // namespace
}  // namespace larkspire::shell
