#include "platform/linux/window/focus_entry.h"

#include <initializer_list>
#include <optional>

namespace larkspire::linux_platform {
namespace {

// The time (+ 1, so never 0) of the key press whose Tab was last passed on to the page.
constexpr const char* kEnteringKey = "larkspire-entering-page";

// GTK hands the focus to the web view itself; the page is then given the Tab that brought it,
// whose default action focuses its first (or last) control.
void send_tab_to_page(GtkWidget* view, bool backward) {
  GdkWindow* surface = gtk_widget_get_window(view);
  if (surface == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = backward ? GDK_SHIFT_MASK : 0;
    event->key.keyval = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    if (count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_widget_event(view, event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// The time of the user's key press that moves the focus now; nothing when no key of the user's
// does (a window shown for the first time gives its first widget the focus without one).
std::optional<guint32> users_key_press_time() {
  GdkEvent* current = gtk_get_current_event();
  std::optional<guint32> time;
  if (current != nullptr && current->type == GDK_KEY_PRESS && !current->key.send_event) time = current->key.time;
  if (current != nullptr) gdk_event_free(current);
  return time;
}

gboolean on_focus(GtkWidget* view, GtkDirectionType direction, gpointer) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  if (gtk_widget_is_focus(view) || !gtk_widget_get_realized(view)) return FALSE;  // leaving: GTK moves on
  const auto pressed = users_key_press_time();
  if (!pressed) return FALSE;
  gtk_widget_grab_focus(view);
  // Once per key press: the Tab that left the page comes back to the window too (the page did
  // not use it) and takes GTK's way round once more, and a page without a control to focus
  // hands the Tab straight back; then the focus rests on the page.
  const auto passed_on = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kEnteringKey));
  if (passed_on != *pressed + 1) {
    g_object_set_data(G_OBJECT(view), kEnteringKey, GUINT_TO_POINTER(*pressed + 1));
    send_tab_to_page(view, direction == GTK_DIR_TAB_BACKWARD);
  }
  return TRUE;
}

}  // namespace

void enter_page_at_its_edge(WebKitWebView* web_view) {
  g_signal_connect(web_view, "focus", G_CALLBACK(on_focus), nullptr);
}

}  // namespace larkspire::linux_platform
