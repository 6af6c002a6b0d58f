// Where a download is written while it runs, and how the finished file leaves it: POSIX
// calls on folder descriptors only, so nobody else's link or folder is ever used.
#pragma once

#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace larkspire::shell {

// The prefix of a download's own folder; the rest of its name is random (mkdtemp), so
// two downloads never share one.
inline constexpr const char* kDownloadFolderPrefix = ".larkspire-download-";

struct DownloadWorkFolder {
  UniqueFd parent;   // the shell's private folder that holds it
  UniqueFd folder;   // the work folder itself, 0700, this user's
  std::string name;  // its name in `parent`
};

// The folder `name` in `parent`, made 0700 when missing: a real folder of this user's
// (never a link), that nobody else may change (0700 once opened). The errno value otherwise.
Result<UniqueFd, int> open_private_folder(int parent, const std::string& name);

// A new work folder in `private_folder`, one of the shell's own that only this user may
// change: a download never runs in a folder that others may change (a shared download
// folder), where its folder could be swapped for a link before the engine writes.
Result<DownloadWorkFolder, int> make_download_work_folder(int private_folder);

// Gives `from` in `from_folder` the name `to` in `to_folder`, never replacing what is there
// (EEXIST then). Across file systems the file is copied into a new file and the original
// removed. 0, or the errno value.
int move_download_out(int from_folder, const std::string& from, int to_folder, const std::string& to);

// Removes what lies in the work folder (files and links themselves, never what links
// point to), then the folder.
void remove_download_work_folder(const DownloadWorkFolder& work);

}  // namespace larkspire::shell
