/*
 * Gives the update client a proxy lookup backed by GIO's default proxy resolver, with libgio
 * opened and its four functions resolved once, on the first lookup. The returned lookup copies
 * GIO's answer into strings and releases GIO's own memory. Any failure, including a library that
 * could not be opened or lacked a symbol, yields an empty list.
 */
#include "update/check/desktop_proxy.h"

#include <gio/gio.h>

#include "common/shared_library.h"

namespace larkspire::update {
namespace {

// GIO is opened on the first lookup, as libcurl is: the developer command starts
// without GLib, and in the shell the library is already loaded.
struct GioProxyFunctions {
  GProxyResolver* (*get_default)() = nullptr;
  gchar** (*lookup)(GProxyResolver*, const gchar*, GCancellable*, GError**) = nullptr;
  void (*free_strings)(gchar**) = nullptr;
  void (*free_error)(GError*) = nullptr;
  bool loaded = false;
};

const GioProxyFunctions& gio() {
  static const GioProxyFunctions functions = [] {
    GioProxyFunctions f;
    const auto library = open_library("libgio-2.0.so.0", "GIO");
    if (!library) return f;
    // loaded stays false unless all four symbols resolve. The static keeps that result for the
    // process, so a failed load is not retried.
    f.loaded = resolve_symbol(*library, "g_proxy_resolver_get_default", f.get_default) &&
               resolve_symbol(*library, "g_proxy_resolver_lookup", f.lookup) &&
               resolve_symbol(*library, "g_strfreev", f.free_strings) &&
               resolve_symbol(*library, "g_error_free", f.free_error);
    return f;
  }();
  return functions;
}

}  // namespace

ProxyLookup desktop_proxy_lookup() {
  return [](const std::string& url) {
    std::vector<std::string> answer;
    const GioProxyFunctions& f = gio();
    if (!f.loaded) return answer;
    GError* error = nullptr;
    // The default resolver is fetched on each call. No cancellable is passed, so the lookup runs
    // to its end.
    gchar** proxies = f.lookup(f.get_default(), url.c_str(), nullptr, &error);
    if (proxies == nullptr) {
      if (error != nullptr) f.free_error(error);
      return answer;
    }
    for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) answer.emplace_back(*proxy);
    f.free_strings(proxies);
    return answer;
  };
}

}  // namespace larkspire::update
