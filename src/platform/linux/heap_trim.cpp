#include "platform/linux/heap_trim.h"

#include <malloc.h>

#include <string>

#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

// Long enough for the page's first paints and the shell's own start-up steps to
// have freed what they free; short enough to be done before anyone looks.
constexpr guint kSettleMs = 1000;

bool is_web_page(const char* uri) {
  return uri != nullptr && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || !is_web_page(webkit_web_view_get_uri(view))) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  g_timeout_add_full(
      G_PRIORITY_LOW, kSettleMs,
      +[](gpointer) -> gboolean {
        const std::size_t free_bytes = mallinfo2().fordblks;
        malloc_trim(0);
        shell::log_line("memory: start-up heap returned (" + std::to_string(free_bytes / 1024) + " KiB free in it)");
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace

void return_start_up_heap_after_first_load(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace larkspire::linux_platform
