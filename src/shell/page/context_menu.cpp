/*
 * Filters and labels the web view's context menu. keep_menu_item decides each item from its kind
 * and from whether the menu belongs to the connection page. filter_menu applies that decision to a
 * whole menu and handles separators by their neighbours, returning one keep flag per item in input
 * order. russian_menu_label supplies fixed label text for the items that can be kept.
 */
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
      // Other is removed, so any item kind the shell does not know never appears.
      return false;
    // The connection page has no history worth walking.
    case MenuItem::Back:
    case MenuItem::Forward:
    case MenuItem::Stop:
      // These items are kept everywhere except on the connection page.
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
      // filter_menu never passes a separator to this function, so this value is never used.
      return true;  // decided by its neighbours in filter_menu
  }
  // This is reached only by a value outside the enumerators, and such an item is dropped.
  return false;
}

std::vector<bool> filter_menu(std::span<const MenuItem> items, const MenuPlace& place) {
  // Every flag starts false; an item is shown only if the loop below sets its flag.
  std::vector<bool> keep(items.size(), false);
  // Using items.size() as the index means no separator is waiting. It is never a valid position.
  std::size_t pending_separator = items.size();  // a separator waiting for a kept item after it
  bool kept_any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == MenuItem::Separator) {
      // Separators before the first kept item are dropped. In a run of separators, only the first
      // one is remembered.
      if (kept_any && pending_separator == items.size()) pending_separator = i;
      continue;
    }
    if (!keep_menu_item(items[i], place)) continue;
    // A separator is kept only once a kept item follows it, so a trailing separator is dropped.
    // For example, [Sep, Copy, Sep, Sep, InspectElement, Paste, Sep] keeps Copy, the separator at
    // index 2, and Paste.
    if (pending_separator != items.size()) keep[pending_separator] = true;
    pending_separator = items.size();
    keep[i] = true;
    kept_any = true;
  }
  // The result is the same length as the input; the caller removes the items whose flag is false.
  return keep;
}

// Returns nothing for items that have no fixed label text here, which leaves their label as it is.
std::optional<std::string_view> russian_menu_label(MenuItem item) {
  switch (item) {
    case MenuItem::OpenLink: return "Открыть ссылку";
    case MenuItem::DownloadLink: return "Загрузить файл по ссылке";
    case MenuItem::CopyLink: return "Копировать адрес ссылки";
    case MenuItem::DownloadImage: return "Загрузить изображение";
    case MenuItem::CopyImage: return "Копировать изображение";
    case MenuItem::CopyImageAddress: return "Копировать адрес изображения";
    case MenuItem::Back: return "Назад";
    case MenuItem::Forward: return "Вперёд";
    case MenuItem::Stop: return "Остановить";
    case MenuItem::Reload: return "Обновить";
    case MenuItem::Copy: return "Копировать";
    case MenuItem::Cut: return "Вырезать";
    case MenuItem::Paste: return "Вставить";
    case MenuItem::PasteAsPlainText: return "Вставить как простой текст";
    case MenuItem::Delete: return "Удалить";
    case MenuItem::SelectAll: return "Выделить всё";
    case MenuItem::InputMethods: return "Способы ввода";
    case MenuItem::Unicode: return "Вставить управляющий символ Юникода";
    case MenuItem::InsertEmoji: return "Вставить эмодзи";
    case MenuItem::NoGuessesFound: return "Нет вариантов";
    case MenuItem::IgnoreSpelling: return "Пропустить слово";
    case MenuItem::LearnSpelling: return "Добавить в словарь";
    case MenuItem::IgnoreGrammar: return "Пропустить";
    case MenuItem::FontMenu: return "Шрифт";
    case MenuItem::Bold: return "Полужирный";
    case MenuItem::Italic: return "Курсив";
    case MenuItem::Underline: return "Подчёркнутый";
    case MenuItem::Outline: return "Контурный";
    case MenuItem::CopyVideoAddress: return "Копировать адрес видео";
    case MenuItem::CopyAudioAddress: return "Копировать адрес аудио";
    case MenuItem::MediaControls: return "Элементы управления";
    case MenuItem::MediaLoop: return "Повторять";
    case MenuItem::VideoFullScreen: return "Во весь экран";
    case MenuItem::MediaPlay: return "Воспроизвести";
    case MenuItem::MediaPause: return "Пауза";
    case MenuItem::MediaMute: return "Без звука";
    case MenuItem::DownloadVideo: return "Загрузить видео";
    case MenuItem::DownloadAudio: return "Загрузить аудио";
    case MenuItem::Separator:
    case MenuItem::SpellingGuess:
    case MenuItem::OpenLinkInNewWindow:
    case MenuItem::OpenImageInNewWindow:
    case MenuItem::OpenFrameInNewWindow:
    case MenuItem::OpenVideoInNewWindow:
    case MenuItem::OpenAudioInNewWindow:
    case MenuItem::InspectElement:
    case MenuItem::Other:
      // Separators, spelling guesses and every item that keep_menu_item removes get no fixed
      // label.
      return std::nullopt;
  }
  // This is reached only by a value outside the enumerators.
  return std::nullopt;
}

}  // namespace larkspire::shell
