/*
 * Opens a URL with the desktop's default handler by running xdg-open and waiting for it to exit;
 * stdin, stdout and stderr all go to /dev/null.
 */
#include "platform/linux/xdg_opener.h"

#include "platform/linux/glib_ptr.h"

namespace larkspire::linux_platform {

Status<std::string> XdgOpener::open(const std::string& url_text) {
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url_text.c_str()), nullptr};
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  int wait_status = 0;
  glib::ErrorOut error;
  // Blocks until xdg-open exits; a spawn failure, such as xdg-open not being on PATH, is returned
  // with GLib's message and no prefix.
  if (!g_spawn_sync(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, nullptr, &wait_status,
                    error.out())) {
    return unexpected(std::string(error.message()));
  }
  glib::ErrorOut exit_error;
  // A nonzero exit or a death by signal is reported with the "xdg-open: " prefix, which sets it
  // apart from a spawn failure.
  if (!g_spawn_check_wait_status(wait_status, exit_error.out())) {
    return unexpected("xdg-open: " + std::string(exit_error.message()));
  }
  return {};
}

}  // namespace larkspire::linux_platform
