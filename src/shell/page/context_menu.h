// Which items of the web view's context menu the user gets. Items that open
// a second window (they would bypass the link policy) and, on the connection
// page, history items are dropped; editing, spelling, copying, downloading and
// reloading stay. Items the shell does not know are dropped too.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace larkspire::shell {

enum class MenuItem {
  Separator,
  OpenLink,
  OpenLinkInNewWindow,
  DownloadLink,
  CopyLink,
  OpenImageInNewWindow,
  DownloadImage,
  CopyImage,
  CopyImageAddress,
  OpenFrameInNewWindow,
  Back,
  Forward,
  Stop,
  Reload,
  Copy,
  Cut,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  InputMethods,
  Unicode,
  InsertEmoji,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  IgnoreGrammar,
  FontMenu,
  Bold,
  Italic,
  Underline,
  Outline,
  InspectElement,
  OpenVideoInNewWindow,
  OpenAudioInNewWindow,
  CopyVideoAddress,
  CopyAudioAddress,
  MediaControls,
  MediaLoop,
  VideoFullScreen,
  MediaPlay,
  MediaPause,
  MediaMute,
  DownloadVideo,
  DownloadAudio,
  Other,  // an item the shell does not know, or a submenu left empty
};

struct MenuPlace {
  bool connection_page = false;
};

bool keep_menu_item(MenuItem item, const MenuPlace& place);

// For each item of one menu level, whether it stays. Separators stay only
// between two kept items, never first, last or twice in a row.
std::vector<bool> filter_menu(std::span<const MenuItem> items, const MenuPlace& place);

// The Russian label of a kept item. The engine's Russian catalogue lacks most
// of them, so the shell labels its menu itself. Nothing for a separator, a
// spelling guess (its text is the guess) and the items that are dropped.
std::optional<std::string_view> russian_menu_label(MenuItem item);

}  // namespace larkspire::shell
