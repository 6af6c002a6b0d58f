// Libraries opened with dlopen on first use rather than linked: a process that never
// takes the path that needs them does not pay for loading them at start-up.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace larkspire {

// Opens `soname` for the life of the process, like a linked library; the error
// names `what` ("the HTTP client (libcurl)") and the loader's reason.
inline Result<void*, std::string> open_library(const char* soname, std::string_view what) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return unexpected(std::string(what) + " could not be loaded: " + (why != nullptr ? why : ""));
  }
  return library;
}

// Looks up `name` in a library opened with dlopen; false when it is missing.
template <typename Function>
bool resolve_symbol(void* library, const char* name, Function& out) {
  void* symbol = dlsym(library, name);
  out = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

}  // namespace larkspire
