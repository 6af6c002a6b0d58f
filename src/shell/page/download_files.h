// Where a download is written while it runs, and how the finished file leaves it: POSIX
// calls on folder descriptors only, so nobody else's link or folder is ever used.
#pragma once

#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace larkspire::shell {

// The prefix of a download's own folder; the rest of its name is random (mkdtemp), so
// another user of a shared download folder cannot take the name beforehand.
inline constexpr const char* kDownloadFolderPrefix = ".larkspire-download-";

struct DownloadWorkFolder {
  UniqueFd parent;   // the folder that holds it: the download folder or the fallback
  UniqueFd folder;   // the work folder itself, 0700, this user's
  std::string name;  // its name in `parent`
  bool in_fallback = false;
};

// A new work folder in `download_folder` (an open folder) when it can hold one, else in
// `fallback_folder` (the shell's own private folder; -1: none). The errno value of the
// download folder's refusal when neither works.
Result<DownloadWorkFolder, int> make_download_work_folder(int download_folder, int fallback_folder);

// Gives `from` in `from_folder` the name `to` in `to_folder`, never replacing what is there
// (EEXIST then). Across file systems the file is copied into a new file and the original
// removed. 0, or the errno value.
int move_download_out(int from_folder, const std::string& from, int to_folder, const std::string& to);

// Removes what lies in the work folder (files and links themselves, never what links
// point to), then the folder.
void remove_download_work_folder(const DownloadWorkFolder& work);

}  // namespace larkspire::shell
