/*
 * Writes a small private file whole: the folder is made owner-only if it is missing, then GLib's
 * consistent set-contents writes a temporary file and renames it over `path`, and any failure
 * comes back as the system's or GLib's error text.
 */
#include "platform/linux/support/private_files.h"

#include <cerrno>

#include <glib/gstdio.h>

#include "platform/linux/support/glib_ptr.h"

namespace larkspire::linux_platform {

Status<std::string> replace_file(const std::string& folder, const std::string& path, std::string_view text,
                                 int mode) {
  // A folder that already exists passes unchanged, and its mode is not tightened here.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return unexpected(std::string(g_strerror(errno)));
  glib::ErrorOut error;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, mode, error.out())) {
    return unexpected(std::string(error.message()));
  }
  return {};
}

}  // namespace larkspire::linux_platform
