/*
 * Applies a style sheet picked for GTK's current theme to the shell's own pages, and applies it
 * again whenever the theme name changes. Each run clears the manager's style sheets first, then
 * adds one only when the asset lookup gives text for the theme. The signal is connected with the
 * manager as its bound object, so it stops once the manager is gone.
 */
#include "platform/linux/page/high_contrast.h"

#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "platform/embedded_assets.h"
#include "shell/identity/local_pages.h"

namespace larkspire::linux_platform {
namespace {

std::string theme_name(GtkSettings* settings) {
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  // g_object_get can leave the string null, and that counts as an empty theme name.
  std::string name = theme != nullptr ? theme : "";
  g_free(theme);
  return name;
}

void apply(GtkSettings* settings, WebKitUserContentManager* manager) {
  // Clearing first means that switching to a theme with no sheet leaves none behind, and repeated
  // notifications never stack sheets.
  webkit_user_content_manager_remove_all_style_sheets(manager);
  const std::string_view sheet_text = assets::high_contrast_style_sheet_for_theme(theme_name(settings));
  if (sheet_text.empty()) return;
  // Only the shell's own pages: a portal page keeps its own look.
  const std::string shell_pages = std::string(shell::LOCAL_PAGE_SCHEME) + "://*/*";
  const char* allowed[] = {shell_pages.c_str(), nullptr};
  // Copied into a std::string so the sheet text passed to WebKit ends in a NUL, which a
  // string_view does not promise.
  const std::string source(sheet_text);
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, allowed, nullptr);
  webkit_user_content_manager_add_style_sheet(manager, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace

void follow_high_contrast_theme(WebKitUserContentManager* manager) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  apply(settings, manager);
  g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(+[](GtkSettings* changed, GParamSpec*,
                                                                             gpointer data) {
                            apply(changed, WEBKIT_USER_CONTENT_MANAGER(data));
                          }),
                          manager, G_CONNECT_DEFAULT);
}

}  // namespace larkspire::linux_platform
