// The shell's scripts in its pages: all of them run at document start, in the
// page's own script world or in the shell's.
#pragma once

#include <string>
#include <string_view>

#include <webkit/webkit.h>

namespace larkspire::linux_platform {

// Adds `source` to the manager's pages: in the page's world when `world` is
// null, else in the named script world.
inline void add_document_start_script(WebKitUserContentManager* manager, std::string_view source,
                                      WebKitUserContentInjectedFrames frames, const char* world = nullptr) {
  const std::string text(source);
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
