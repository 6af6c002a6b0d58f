#include "platform/linux/app/heap_trim.h"

#include <malloc.h>

#include <string>

#include <glib.h>

#include "shell/platform_services.h"

namespace larkspire::linux_platform {

// Long enough for the page's first paints and the shell's own start-up steps to
// have freed what they free; short enough to be done before anyone looks.
constexpr guint kSettleMs = 1000;

void return_start_up_heap_soon() {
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

}  // namespace larkspire::linux_platform
