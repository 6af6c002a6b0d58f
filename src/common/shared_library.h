// Libraries opened with dlopen on first use rather than linked: a process that never
// takes the path that needs them does not pay for loading them at start-up.
#pragma once

#include <dlfcn.h>

namespace larkspire {

// Looks up `name` in a library opened with dlopen; false when it is missing.
template <typename Function>
bool resolve_symbol(void* library, const char* name, Function& out) {
  void* symbol = dlsym(library, name);
  out = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

}  // namespace larkspire
