#include "shell/page/context_menu.h"

namespace larkspire::shell {

bool keep_menu_item(MenuItem item, const MenuPlace& place) {
  switch (item) {
    // A second window would bypass the link policy; the web inspector is not part of the shell.
    case MenuItem::OpenLinkInNewWindow:
    case MenuItem::OpenImageInNewWindow:
    case MenuItem::OpenFrameInNewWindow:
    case MenuItem::OpenVideoInNewWindow:
    case MenuItem::OpenAudioInNewWindow:
    case MenuItem::InspectElement:
    case MenuItem::Other:
      return false;
    // The connection page has no history worth walking.
    case MenuItem::Back:
    case MenuItem::Forward:
    case MenuItem::Stop:
      return !place.connection_page;
    // Opening a link in this window meets the link policy like a click.
    case MenuItem::OpenLink:
    case MenuItem::DownloadLink:
    case MenuItem::CopyLink:
    case MenuItem::DownloadImage:
    case MenuItem::CopyImage:
    case MenuItem::CopyImageAddress:
    case MenuItem::Reload:
    case MenuItem::Copy:
    case MenuItem::Cut:
    case MenuItem::Paste:
    case MenuItem::PasteAsPlainText:
    case MenuItem::Delete:
    case MenuItem::SelectAll:
    case MenuItem::InputMethods:
    case MenuItem::Unicode:
    case MenuItem::InsertEmoji:
    case MenuItem::SpellingGuess:
    case MenuItem::NoGuessesFound:
    case MenuItem::IgnoreSpelling:
    case MenuItem::LearnSpelling:
    case MenuItem::IgnoreGrammar:
    case MenuItem::FontMenu:
    case MenuItem::Bold:
    case MenuItem::Italic:
    case MenuItem::Underline:
    case MenuItem::Outline:
    case MenuItem::CopyVideoAddress:
    case MenuItem::CopyAudioAddress:
    case MenuItem::MediaControls:
    case MenuItem::MediaLoop:
    case MenuItem::VideoFullScreen:
    case MenuItem::MediaPlay:
    case MenuItem::MediaPause:
    case MenuItem::MediaMute:
    case MenuItem::DownloadVideo:
    case MenuItem::DownloadAudio:
      return true;
    case MenuItem::Separator:
      return true;  // decided by its neighbours in filter_menu
  }
  return false;
}

std::vector<bool> filter_menu(std::span<const MenuItem> items, const MenuPlace& place) {
  std::vector<bool> keep(items.size(), false);
  std::size_t pending_separator = items.size();  // a separator waiting for a kept item after it
  bool kept_any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == MenuItem::Separator) {
      if (kept_any && pending_separator == items.size()) pending_separator = i;
      continue;
    }
    if (!keep_menu_item(items[i], place)) continue;
    if (pending_separator != items.size()) keep[pending_separator] = true;
    pending_separator = items.size();
    keep[i] = true;
    kept_any = true;
  }
  return keep;
}

}  // namespace larkspire::shell
