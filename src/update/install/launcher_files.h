// The launcher files of a user's installation: the desktop entry and icons that the
// installer copied from the AppDir into the user's data folder. An update swaps the
// AppDir only, so at start-up the shell brings these copies up to date with the AppDir
// it runs from (a new name, icon, MIME types or actions reach the launcher).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkspire::update {

struct LauncherRefresh {
  bool registered = false;     // the data folder has an entry whose Exec starts this AppDir
  bool entry_updated = false;
  int icons_updated = 0;
  bool service_updated = false;  // the D-Bus service file of a DBusActivatable entry
};

// The D-Bus service file that starts `program` (an absolute path) for the application
// id's bus name, as a DBusActivatable desktop entry needs.
std::string dbus_service_file(std::string_view app_id, std::string_view program);

// `appdir`: the installed AppDir the shell runs from. `data_home`: the user's XDG data
// folder. Only an entry that is already registered and whose Exec runs `appdir`/AppRun
// is touched; its Exec program is kept, the rest comes from the AppDir's entry. Icons
// (usr/share/icons/hicolor/*/apps/<app id>.png|svg) are copied where they differ. Every
// file is written as a new file (O_EXCL, no links followed below `data_home`) renamed
// over the old one. When the AppDir's entry is DBusActivatable, the service file
// (dbus-1/services/<app id>.service) that starts its AppRun is written too.
// Error: what could not be read or written.
Result<LauncherRefresh, std::string> refresh_launcher_files(const std::filesystem::path& appdir,
                                                            const std::filesystem::path& data_home,
                                                            std::string_view app_id);

// The program of a desktop entry's Exec value: the first word, unquoted as the desktop
// entry format says ("…" with \" \` \$ \\ inside). Empty when it does not read.
std::string desktop_exec_program(std::string_view exec_value);

}  // namespace larkspire::update
