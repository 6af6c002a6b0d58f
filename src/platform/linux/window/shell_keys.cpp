#include "platform/linux/window/shell_keys.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace larkspire::linux_platform {
namespace {

constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;

struct BoundKey {
  guint keyval = 0;
  GdkModifierType modifiers{};
  shell::ShellKeyAction action;
};

// The keys of one phase, with the handler they share.
struct KeyTable {
  std::vector<BoundKey> keys;
  std::shared_ptr<ShellKeyHandler> handler;
};

// The key's action: an exact match of key and modifiers first; then one that Shift only
// produced (Ctrl+Shift+= gives "plus" on a US layout, and "<Control>plus" means it).
const BoundKey* match(const KeyTable& table, const GdkEventKey* event) {
  const guint keyval = gdk_keyval_to_lower(event->keyval);
  const guint state = event->state & kModifiers;
  for (const BoundKey& key : table.keys) {
    if (key.keyval == keyval && static_cast<guint>(key.modifiers) == state) return &key;
  }
  GdkModifierType consumed{};
  guint unshifted = 0;
  gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
                                      event->hardware_keycode, static_cast<GdkModifierType>(event->state),
                                      event->group, &unshifted, nullptr, nullptr, &consumed);
  if ((state & GDK_SHIFT_MASK) == 0 || (consumed & GDK_SHIFT_MASK) == 0) return nullptr;
  for (const BoundKey& key : table.keys) {
    if (key.keyval == keyval && (static_cast<guint>(key.modifiers) | GDK_SHIFT_MASK) == state &&
        gdk_keyval_to_lower(key.keyval) == gdk_keyval_to_upper(key.keyval)) {
      return &key;
    }
  }
  return nullptr;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto* table = static_cast<KeyTable*>(data);
  const BoundKey* key = match(*table, event);
  if (key == nullptr) return FALSE;
  (*table->handler)(key->action);
  return TRUE;
}

}  // namespace

void add_shell_keys(GtkWindow* window, std::initializer_list<shell::ShellKeyAction> actions,
                    ShellKeyHandler handler) {
  auto shared = std::make_shared<ShellKeyHandler>(std::move(handler));
  auto* page_first = new KeyTable{{}, shared};
  auto* shell_first = new KeyTable{{}, shared};
  for (const shell::ShellKey& key : shell::shell_keys()) {
    if (std::find(actions.begin(), actions.end(), key.action) == actions.end()) continue;
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(std::string(key.accelerator).c_str(), &keyval, &modifiers);
    if (keyval == 0) continue;
    (shell::page_gets_key_first(key.action) ? page_first : shell_first)
        ->keys.push_back(BoundKey{gdk_keyval_to_lower(keyval), modifiers, key.action});
  }
  const auto free_table = +[](gpointer data, GClosure*) { delete static_cast<KeyTable*>(data); };
  // Before the window hands the key to the focused web view: the shell's own keys.
  g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key_press), shell_first, free_table,
                        G_CONNECT_DEFAULT);
  // After it: WebKit hands a key back to the window only once the page has left it alone.
  g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key_press), page_first, free_table, G_CONNECT_AFTER);
}

}  // namespace larkspire::linux_platform
