/*
 * Rewrites the web view's context menu each time the engine is about to show it. The handler runs
 * three passes in a fixed order: the shell's rules drop items, the engine's download items become
 * shell actions that call DownloadHandler::download_for_user, and the remaining engine items get
 * Russian labels. Filtering comes first, so a download item the rules drop is never rebuilt. If no
 * item survives, the menu is not shown at all. One MenuContext per view carries the view and the
 * download handler into the action callbacks, and it lives as long as the signal connection.
 */
#include "platform/linux/page/context_menu.h"

#include <string>
#include <vector>

#include "platform/linux/support/glib_ptr.h"
#include "shell/page/context_menu.h"
#include "shell/bridge/page_commands.h"

namespace larkspire::linux_platform {
namespace {

using shell::MenuItem;

// Separators are checked before the stock action so they get their own kind. Any action not listed
// here, the engine's custom items included, becomes Other.
MenuItem menu_item_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return MenuItem::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return MenuItem::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return MenuItem::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return MenuItem::DownloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return MenuItem::CopyLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return MenuItem::OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return MenuItem::DownloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return MenuItem::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return MenuItem::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return MenuItem::OpenFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return MenuItem::Back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return MenuItem::Forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return MenuItem::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return MenuItem::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuItem::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuItem::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuItem::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return MenuItem::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MenuItem::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuItem::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return MenuItem::InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return MenuItem::Unicode;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return MenuItem::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return MenuItem::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return MenuItem::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return MenuItem::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return MenuItem::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return MenuItem::IgnoreGrammar;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU: return MenuItem::FontMenu;
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD: return MenuItem::Bold;
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC: return MenuItem::Italic;
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE: return MenuItem::Underline;
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return MenuItem::Outline;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return MenuItem::InspectElement;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW: return MenuItem::OpenVideoInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return MenuItem::OpenAudioInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD: return MenuItem::CopyVideoAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return MenuItem::CopyAudioAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS: return MenuItem::MediaControls;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP: return MenuItem::MediaLoop;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN: return MenuItem::VideoFullScreen;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY: return MenuItem::MediaPlay;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE: return MenuItem::MediaPause;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return MenuItem::MediaMute;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK: return MenuItem::DownloadVideo;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return MenuItem::DownloadAudio;
    default: return MenuItem::Other;
  }
}

// Removes what the shell does not offer, submenus first; a submenu left empty goes too.
void filter_menu(WebKitContextMenu* menu, const shell::MenuPlace& place) {
  // Items are gathered first and removed afterwards, because removing while walking the menu's
  // GList would change the list under the loop.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuItem> kinds;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    MenuItem kind = menu_item_of(item);
    // A submenu's contents are filtered only when the submenu's own item is kept. If filtering
    // empties it, its kind is reported as Other, so shell::filter_menu judges it as an unknown
    // item rather than by its original kind.
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item);
        submenu != nullptr && shell::keep_menu_item(kind, place)) {
      filter_menu(submenu, place);
      if (webkit_context_menu_get_n_items(submenu) == 0) kind = MenuItem::Other;
    }
    items.push_back(item);
    kinds.push_back(kind);
  }
  // Returns one flag per gathered item in the same order, so keep[i] refers to items[i].
  const std::vector<bool> keep = shell::filter_menu(kinds, place);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
  }
}

// Passed as user data to both the context-menu handler and every download action, so the callbacks
// can reach the view and the shell's download handler.
struct MenuContext {
  WebKitWebView* web_view;
  DownloadHandler* downloads;
};

// WebKit's own download items become the shell's, so the download is known to be the user's choice.
void replace_download_items(WebKitContextMenu* menu, WebKitHitTestResult* hit, MenuContext* context) {
  // Gathered first, because each match is later removed and replaced, which changes the list being
  // walked.
  std::vector<WebKitContextMenuItem*> downloads;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    const MenuItem kind = menu_item_of(item);
    if (kind == MenuItem::DownloadLink || kind == MenuItem::DownloadImage || kind == MenuItem::DownloadVideo ||
        kind == MenuItem::DownloadAudio) {
      downloads.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : downloads) {
    const MenuItem kind = menu_item_of(item);
    const char* uri = nullptr;
    const char* label = nullptr;
    switch (kind) {
      case MenuItem::DownloadLink:
        uri = webkit_hit_test_result_get_link_uri(hit);
        label = shell::russian_menu_label(kind)->data();
        break;
      case MenuItem::DownloadImage:
        uri = webkit_hit_test_result_get_image_uri(hit);
        label = shell::russian_menu_label(kind)->data();
        break;
      case MenuItem::DownloadVideo:
        uri = webkit_hit_test_result_get_media_uri(hit);
        label = shell::russian_menu_label(kind)->data();
        break;
      // Only the four download kinds were gathered, so this branch covers DownloadAudio. Audio and
      // video both take the hit's media URI.
      default:
        uri = webkit_hit_test_result_get_media_uri(hit);
        label = shell::russian_menu_label(MenuItem::DownloadAudio)->data();
        break;
    }
    // The index is read before removal so the replacement lands in the same place. For example, a
    // download item at index 3 is removed and the new item is inserted at 3.
    const int position = g_list_index(webkit_context_menu_get_items(menu), item);
    webkit_context_menu_remove(menu, item);
    // When the hit-test has no URI of that kind, the item is dropped and nothing replaces it.
    if (uri == nullptr) continue;
    // The action takes a string parameter. The URI bound to the item at insertion comes back as
    // `target` when the item is activated.
    auto action = glib::adopt(g_simple_action_new("larkspire-download", G_VARIANT_TYPE_STRING));
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
                       auto* context = static_cast<MenuContext*>(data);
                       // The download goes through the shell's handler, which marks the URI as
                       // chosen by the user before asking the view to download it.
                       context->downloads->download_for_user(context->web_view, g_variant_get_string(target, nullptr));
                     }),
                     context);
    webkit_context_menu_insert(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label, g_variant_new_string(uri)),
        position);
  }
}

// The engine's items keep their actions under the shell's Russian labels; a
// spelling guess keeps its word, the shell's own items their labels.
void label_in_russian(WebKitContextMenu* menu) {
  // Snapshot of the items, since each one may be removed and reinserted below.
  std::vector<WebKitContextMenuItem*> items;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    items.push_back(static_cast<WebKitContextMenuItem*>(node->data));
  }
  for (WebKitContextMenuItem* item : items) {
    WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item);
    // Submenus are relabelled first, so the submenu that moves to the new item already has its
    // labels.
    if (submenu != nullptr) label_in_russian(submenu);
    const auto label = shell::russian_menu_label(menu_item_of(item));
    // Items without a shell label, such as Other, stay as they are.
    if (!label) continue;
    // Copied into a std::string so `c_str` gives a terminated string for the GTK calls.
    const std::string text(*label);
    WebKitContextMenuItem* relabelled = nullptr;
    if (submenu != nullptr) {
      // The submenu moves to the new item: held while it leaves the old one.
      glib::ObjectPtr<WebKitContextMenu> held = glib::retain(submenu);
      webkit_context_menu_item_set_submenu(item, nullptr);
      relabelled = webkit_context_menu_item_new_with_submenu(text.c_str(), held.get());
    } else {
      // Rebuilt from the same stock action, so the engine still carries out the item's action.
      // Only the text changes.
      relabelled = webkit_context_menu_item_new_from_stock_action_with_label(
          webkit_context_menu_item_get_stock_action(item), text.c_str());
    }
    // Same placement rule as for downloads: the old index is taken before removal.
    const int position = g_list_index(webkit_context_menu_get_items(menu), item);
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(menu, relabelled, position);
  }
}

gboolean on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  const char* uri = webkit_web_view_get_uri(web_view);
  // A view with no URI yet counts as not being on the connection page.
  const shell::MenuPlace place{uri != nullptr && shell::is_connection_page(uri)};
  // The order matters. Filtering first means dropped download items are never replaced.
  // Relabelling last applies to whatever is left.
  filter_menu(menu, place);
  replace_download_items(menu, hit, static_cast<MenuContext*>(data));
  label_in_russian(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

}  // namespace

// The context is allocated once per view and deleted by the closure's destroy notify when the
// handler is disconnected. The handler keeps a pointer to `downloads`, not a copy.
void install_context_menu_filter(WebKitWebView* web_view, DownloadHandler& downloads) {
  g_signal_connect_data(web_view, "context-menu", G_CALLBACK(on_context_menu), new MenuContext{web_view, &downloads},
                        +[](gpointer data, GClosure*) { delete static_cast<MenuContext*>(data); },
                        G_CONNECT_DEFAULT);
}

}  // namespace larkspire::linux_platform
