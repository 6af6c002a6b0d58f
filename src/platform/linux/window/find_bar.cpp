#include "platform/linux/window/find_bar.h"

#include <string>

#include "platform/linux/support/accessibility.h"
#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/window/shell_keys.h"
#include "shell/page/find_in_page.h"
#include "shell/identity/local_pages.h"

namespace larkspire::linux_platform {
namespace {

// A selection longer than this, or over several lines, is no search text.
constexpr std::size_t kMaxInitialText = 200;
constexpr const char* kSelectionScript = "String(window.getSelection ? window.getSelection() : '')";
constexpr const char* kClearSelectionScript = "window.getSelection && window.getSelection().removeAllRanges()";
constexpr const char* kFindBarKey = "larkspire-find-bar";
constexpr const char* kFieldName = "Найти на странице";
constexpr const char* kCloseName = "Закрыть поиск";

// Lives as long as the web view.
struct FindBar {
  WebKitWebView* web_view = nullptr;
  GtkSearchBar* bar = nullptr;
  GtkEntry* entry = nullptr;
  GtkLabel* count = nullptr;
  shell::FindPosition position;
  bool new_search = false;  // the next answer is for a new text, not a step
  unsigned generation = 0;  // of the latest search text

  WebKitFindController* finder() const { return webkit_web_view_get_find_controller(web_view); }
  void show_count() {
    const std::string text = position.label();
    if (text == gtk_label_get_text(count)) return;
    gtk_label_set_text(count, text.c_str());
    // A screen reader speaks the new count ("1 из 3", "Не найдено") as it changes.
    describe_for_assistive_technology(GTK_WIDGET(entry), text);
  }
};

// A closed bar is hidden, not only folded away: GTK would otherwise give its field the focus
// (and the keys meant for the page) when the window first shows, and Tab would stop in it.
void show_bar(FindBar& find) {
  gtk_widget_show(GTK_WIDGET(find.bar));
  gtk_search_bar_set_search_mode(find.bar, TRUE);
  // The field takes the focus now, while the bar only begins to unfold: it must be able to
  // take the next key already.
  gtk_widget_realize(GTK_WIDGET(find.entry));
}

void search(FindBar& find) {
  const char* text = gtk_entry_get_text(find.entry);
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(find.finder());
    find.position.clear();
    find.show_count();
    return;
  }
  // The engine searches on from the page's selection; without one it starts at the top, so that
  // the first match is "1 из N" and the count follows the steps.
  const unsigned generation = ++find.generation;
  const std::string world(shell::IPC_SCRIPT_WORLD);
  webkit_web_view_evaluate_javascript(
      find.web_view, kClearSelectionScript, -1, world.c_str(), nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* bound = static_cast<FindBar*>(g_object_get_data(source, kFindBarKey));
        glib::ErrorOut error;
        glib::ObjectPtr<JSCValue> ignored(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (bound == nullptr || bound->generation != GPOINTER_TO_UINT(data)) return;  // a newer text came
        const char* text = gtk_entry_get_text(bound->entry);
        if (text == nullptr || *text == '\0') return;
        bound->new_search = true;
        webkit_find_controller_search(bound->finder(), text,
                                      WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                                      shell::kMaxFindMatches);
      },
      GUINT_TO_POINTER(generation));
}

void step(FindBar& find, bool forward) {
  const char* text = gtk_entry_get_text(find.entry);
  if (text == nullptr || *text == '\0') return;
  if (!gtk_search_bar_get_search_mode(find.bar)) {
    show_bar(find);
    search(find);
    return;
  }
  if (forward) {
    find.position.next();
    webkit_find_controller_search_next(find.finder());
  } else {
    find.position.previous();
    webkit_find_controller_search_previous(find.finder());
  }
  find.show_count();
}

void open_with_text(FindBar& find, const std::string& selection) {
  const bool usable = !selection.empty() && selection.size() <= kMaxInitialText &&
                      selection.find_first_of("\r\n") == std::string::npos;
  show_bar(find);
  if (usable && selection != gtk_entry_get_text(find.entry)) {
    gtk_entry_set_text(find.entry, selection.c_str());  // searches through "search-changed"
  } else {
    search(find);
  }
  gtk_widget_grab_focus(GTK_WIDGET(find.entry));
  gtk_editable_select_region(GTK_EDITABLE(find.entry), 0, -1);
}

// Ctrl+F: the page's selection, read in the shell's own script world, becomes the text.
void open(FindBar& find) {
  const std::string world(shell::IPC_SCRIPT_WORLD);
  webkit_web_view_evaluate_javascript(
      find.web_view, kSelectionScript, -1, world.c_str(), nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* find = static_cast<FindBar*>(data);
        glib::ErrorOut error;
        glib::ObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        std::string selection;
        if (value && jsc_value_is_string(value.get())) {
          glib::CharPtr text(jsc_value_to_string(value.get()));
          if (text) selection = text.get();
        }
        open_with_text(*find, selection);
      },
      &find);
}

}  // namespace

GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* web_view) {
  auto* find = new FindBar;
  find->web_view = web_view;
  g_object_set_data_full(G_OBJECT(web_view), kFindBarKey, find,
                         +[](gpointer data) { delete static_cast<FindBar*>(data); });

  GtkWidget* entry = gtk_search_entry_new();
  gtk_widget_set_size_request(entry, 280, -1);
  name_for_assistive_technology(entry, kFieldName);
  GtkWidget* count = gtk_label_new("");
  gtk_style_context_add_class(gtk_widget_get_style_context(count), "dim-label");
  gtk_label_set_width_chars(GTK_LABEL(count), 12);
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(close, kCloseName);
  name_for_assistive_technology(close, kCloseName);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), count, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), close, FALSE, FALSE, 0);
  GtkWidget* bar = gtk_search_bar_new();
  gtk_widget_set_no_show_all(bar, TRUE);  // shown when opened
  gtk_widget_show_all(row);
  gtk_container_add(GTK_CONTAINER(bar), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_ENTRY(entry));  // Escape closes the bar
  find->bar = GTK_SEARCH_BAR(bar);
  find->entry = GTK_ENTRY(entry);
  find->count = GTK_LABEL(count);
  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     gtk_search_bar_set_search_mode(static_cast<FindBar*>(data)->bar, FALSE);
                   }),
                   find);

  g_signal_connect(entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                     search(*static_cast<FindBar*>(data));
                   }),
                   find);
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                     step(*static_cast<FindBar*>(data), true);
                   }),
                   find);
  g_signal_connect(entry, "next-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                     step(*static_cast<FindBar*>(data), true);
                   }),
                   find);
  g_signal_connect(entry, "previous-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                     step(*static_cast<FindBar*>(data), false);
                   }),
                   find);
  // Shift+Enter steps back.
  g_signal_connect(entry, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                                        event->keyval == GDK_KEY_ISO_Enter;
                     if (!enter || (event->state & GDK_SHIFT_MASK) == 0) return FALSE;
                     step(*static_cast<FindBar*>(data), false);
                     return TRUE;
                   }),
                   find);

  // Closing the bar ends the search: the highlights go and the page has the keys again.
  g_signal_connect(bar, "notify::search-mode-enabled", G_CALLBACK(+[](GtkSearchBar* shown, GParamSpec*, gpointer data) {
                     auto* bound = static_cast<FindBar*>(data);
                     if (gtk_search_bar_get_search_mode(shown)) return;
                     gtk_widget_hide(GTK_WIDGET(shown));
                     webkit_find_controller_search_finish(bound->finder());
                     bound->position.clear();
                     bound->show_count();
                     gtk_widget_grab_focus(GTK_WIDGET(bound->web_view));
                   }),
                   find);
  WebKitFindController* finder = webkit_web_view_get_find_controller(web_view);
  g_signal_connect(finder, "found-text", G_CALLBACK(+[](WebKitFindController*, guint matches, gpointer data) {
                     auto* bound = static_cast<FindBar*>(data);
                     if (!bound->new_search) return;
                     bound->new_search = false;
                     bound->position.found(matches);
                     bound->show_count();
                   }),
                   find);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     auto* bound = static_cast<FindBar*>(data);
                     bound->new_search = false;
                     bound->position.found(0);
                     bound->show_count();
                   }),
                   find);

  // Ctrl+F, Ctrl+G, F3 (with Shift backwards): the page has them first.
  using enum shell::ShellKeyAction;
  add_shell_keys(window, {Find, FindNext, FindPrevious}, [find](shell::ShellKeyAction action) {
    if (action == Find) {
      open(*find);
    } else {
      step(*find, action == FindNext);
    }
  });

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_vexpand(GTK_WIDGET(web_view), TRUE);
  gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(web_view), TRUE, TRUE, 0);
  return column;
}

}  // namespace larkspire::linux_platform
