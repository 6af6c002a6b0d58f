// The window's focus, relayed into the page bridge's `windowFocused`.
#pragma once

#include <string>

namespace larkspire::shell {

inline std::string focus_relay_script(bool focused) {
  return std::string("(function(){try{if(window.__LARKSPIRE_NATIVE__){window.__LARKSPIRE_NATIVE__.windowFocused=") +
         (focused ? "true" : "false") + ";}}catch(e){}})();";
}

}  // namespace larkspire::shell
