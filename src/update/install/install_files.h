// File work of an installation through directory descriptors: a private working
// folder, tree removal that never follows a link, the flush before the swap, and
// the swap with its move fallback. Shared by the user's installation and the
// privileged installer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "common/unique_fd.h"

namespace larkspire::update {

// The name prefix of an installation's working folder: the prefix and 6 random characters.
inline constexpr std::string_view kWorkDirPrefix = ".larkspire-update-";
// The names inside a working folder: the unpacked new application, and the one it
// replaced once they are swapped.
inline constexpr const char* kWorkNewName = "new";
inline constexpr const char* kWorkOldName = "current_app";

// A folder of one installation, made by this process (mode 0700) in `base_fd`, held with an
// exclusive flock while it exists (a later installation's clean-up leaves held folders alone),
// removed with its contents on destruction unless kept. Everything inside is addressed
// relative to its descriptor.
class WorkDir {
 public:
  // Error: errno.
  static Result<WorkDir, int> create(int base_fd);
  WorkDir() = default;
  WorkDir(WorkDir&&) = default;
  WorkDir& operator=(WorkDir&&) = default;
  ~WorkDir();

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  void keep() { keep_ = true; }

 private:
  UniqueFd base_;
  UniqueFd fd_;
  std::string name_;
  bool keep_ = false;
};

// Removes `name` in `dir_fd` with everything below it. Never follows a symbolic link; folders
// below it that are not writable get 0700 first (only folders reached through `name`).
void remove_tree_at(int dir_fd, const char* name);

// Removes working folders that an interrupted installation of this user left in `base_fd`:
// only our names, only folders of this user, only those no installation holds.
void remove_stale_work_dirs(int base_fd);

// Writes the file system's dirty data (the unpacked tree among it) to disk: 0 or errno.
int flush_file_system(int fd);

// Exchanges two names atomically; 0 or errno. The default is renameat2 with RENAME_EXCHANGE.
using ExchangeCall = std::function<int(int from_dir, const char* from, int to_dir, const char* to)>;
int rename_exchange(int from_dir, const char* from, int to_dir, const char* to);

// How the swap of a new tree with an installed one ended.
enum class SwapEnd {
  Swapped,      // the new tree is in place; the old one is at new_name or at old_name in work_fd
  Failed,       // nothing changed: the old tree is in place (error in `error`)
  OldMovedAway  // the new tree failed and the old one could not go back: it is at old_name in work_fd
};
struct SwapResult {
  SwapEnd end = SwapEnd::Failed;
  int error = 0;
  bool exchanged = false;  // Swapped: through the exchange (the old tree is at new_name)
};

// Puts `new_name` of `work_fd` in place of `target_name` of `parent_fd`: exchange, else (the
// file system cannot exchange) move the target to `old_name` and the new tree in with no
// replace, else move the old tree back. A permission error of the exchange ends at once.
SwapResult swap_into_place(int work_fd, const char* new_name, const char* old_name, int parent_fd,
                           const char* target_name, const ExchangeCall& exchange);

}  // namespace larkspire::update
