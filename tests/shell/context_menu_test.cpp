/*
 * Tests the context-menu filter and its Russian labels. filter_menu returns one keep flag per
 * offered item for a given MenuPlace, which says whether the menu opened on the connection page.
 * russian_menu_label gives the text for an item. The second test ties labels to keep_menu_item, so
 * an item that is kept but has no label, or is dropped but has one, fails.
 */
#include "shell/page/context_menu.h"

#include <string_view>

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

// The rows show several rules. New-window items, InspectElement and Other are dropped. The
// connection page keeps only Reload of the navigation items. A separator is dropped at the start,
// at the end, or where removals would leave two in a row. An editing menu passes through
// untouched, including repeated spelling guesses.
TEST(ContextMenu, KeepsEditingCopyingAndDownloadsDropsNewWindowsAndTidiesSeparators) {
  using enum MenuItem;
  struct Case {
    std::string_view what;
    std::vector<MenuItem> items;
    bool connection_page;
    std::vector<MenuItem> kept;
  } cases[] = {
      {"link", {OpenLink, OpenLinkInNewWindow, DownloadLink, CopyLink}, false, {OpenLink, DownloadLink, CopyLink}},
      {"image", {OpenImageInNewWindow, DownloadImage, CopyImage, CopyImageAddress}, false,
       {DownloadImage, CopyImage, CopyImageAddress}},
      {"page on the portal", {Back, Forward, Reload, Separator, InspectElement}, false, {Back, Forward, Reload}},
      {"page on the connection page", {Back, Forward, Stop, Reload}, true, {Reload}},
      {"frame", {OpenFrameInNewWindow, Separator, Reload}, false, {Reload}},
      {"editable with spelling",
       {SpellingGuess, SpellingGuess, Separator, IgnoreSpelling, LearnSpelling, Separator, Cut, Copy, Paste,
        PasteAsPlainText, Delete, Separator, SelectAll, Separator, InsertEmoji, Unicode, InputMethods},
       false,
       {SpellingGuess, SpellingGuess, Separator, IgnoreSpelling, LearnSpelling, Separator, Cut, Copy, Paste,
        PasteAsPlainText, Delete, Separator, SelectAll, Separator, InsertEmoji, Unicode, InputMethods}},
      {"media", {OpenVideoInNewWindow, CopyVideoAddress, DownloadVideo, Separator, MediaPlay, MediaMute}, false,
       {CopyVideoAddress, DownloadVideo, Separator, MediaPlay, MediaMute}},
      {"separators around dropped items",
       {Separator, OpenLinkInNewWindow, Separator, Separator, Copy, Separator, Other, Separator}, false, {Copy}},
      {"nothing left", {OpenLinkInNewWindow, Separator, InspectElement, Other}, false, {}},
  };
  for (const auto& c : cases) {
    // The result is a mask parallel to items rather than a filtered list, which is why its size is
    // asserted before it is used.
    const std::vector<bool> keep = filter_menu(c.items, MenuPlace{c.connection_page});
    ASSERT_EQ(keep.size(), c.items.size()) << c.what;
    std::vector<MenuItem> kept;
    for (std::size_t i = 0; i < keep.size(); ++i) {
      if (keep[i]) kept.push_back(c.items[i]);
    }
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace larkspire::shell

namespace larkspire::shell {
namespace {

// Every item the user can get has a Russian label of its own; a guess keeps the guessed word.
TEST(ContextMenu, EveryKeptItemHasARussianLabel) {
  // This loop reaches every item only if the MenuItem values run without gaps from 0 up to Other.
  for (int value = 0; value <= static_cast<int>(MenuItem::Other); ++value) {
    const auto item = static_cast<MenuItem>(value);
    const auto label = russian_menu_label(item);
    // Separators and spelling guesses carry no fixed label. Every other item kept in a default
    // MenuPlace must have one, and items dropped there must have none.
    const bool needs_label =
        item != MenuItem::Separator && item != MenuItem::SpellingGuess && keep_menu_item(item, MenuPlace{});
    EXPECT_EQ(label.has_value(), needs_label) << value;
    if (!label) continue;
    // Cyrillic only: no English word left over, no mnemonic underscore.
    EXPECT_EQ(label->find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"), std::string_view::npos)
        << *label;
  }
  // Two labels are checked word for word, beyond the Cyrillic-only rule above.
  EXPECT_EQ(russian_menu_label(MenuItem::SelectAll), "Выделить всё");
  EXPECT_EQ(russian_menu_label(MenuItem::Paste), "Вставить");
}

}  // namespace
}  // namespace larkspire::shell
