// The shell's scripts in its pages: all of them run at document start, in the
// page's own script world or in the shell's, and only in the main view.
//
// WebKit gives a view created related to another (a sign-in window opened from
// the portal) the other's content manager, whatever manager it is handed, so
// the main view's scripts and message handlers would reach sign-in windows too.
// Settings stay per view: the main view keeps the fullscreen API and sign-in
// windows run without it, and every script first looks for it. Page code
// cannot fake it: at document start no page script has run yet, and the
// shell's world has its own prototypes.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

inline void allow_page_scripts(WebKitSettings* main_view) { webkit_settings_set_enable_fullscreen(main_view, TRUE); }
inline void keep_page_scripts_out(WebKitSettings* second_window) {
  webkit_settings_set_enable_fullscreen(second_window, FALSE);
}

// Adds `source` to the manager's pages: in the page's world when `world` is
// null, else in the named script world.
inline void add_document_start_script(WebKitUserContentManager* manager, std::string_view source,
                                      WebKitUserContentInjectedFrames frames, const char* world = nullptr) {
  const std::string text = "if (\"fullscreenEnabled\" in Document.prototype) {\n" + std::string(source) + "\n}\n";
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                   nullptr)
          : webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                             world, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace larkspire::linux_platform
