#include "update/install/install_files.h"

#include <cerrno>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspire::update {
namespace {

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return suffix;
}

bool is_work_dir_name(std::string_view name) {
  // Our own, and the two prefixes of earlier versions.
  for (const std::string_view prefix :
       {kWorkDirPrefix, std::string_view(".larkspire-update-staging-"), std::string_view(".larkspire-update-backup-")}) {
    if (name.starts_with(prefix) && name.size() == prefix.size() + 6 &&
        name.substr(prefix.size()).find_first_of("-.") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The names in the folder open at `fd`, without "." and "..". They are read
// first and the listing closed, so that only one descriptor per level stays
// open while the caller works through them.
std::vector<std::string> entry_names(int fd) {
  std::vector<std::string> names;
  const int listing_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return names;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  return names;
}

// Empties the folder open at `fd`.
void remove_contents(int fd) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && (info.st_mode & 0700) != 0700) fchmod(fd, (info.st_mode & 07777) | 0700);
  for (const auto& name : entry_names(fd)) remove_tree_at(fd, name.c_str());
}

}  // namespace

Result<WorkDir, int> WorkDir::create(int base_fd) {
  WorkDir dir;
  dir.base_.reset(fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
  if (!dir.base_) return unexpected(errno);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kWorkDirPrefix) + random_suffix();
    if (mkdirat(base_fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return unexpected(errno);
    }
    dir.name_ = std::move(name);
    dir.fd_.reset(openat(base_fd, dir.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.fd_ || flock(dir.fd_.get(), LOCK_EX | LOCK_NB) != 0) return unexpected(errno);
    // mkdirat applies the umask; the folder must be ours alone whatever it is.
    if (fchmod(dir.fd_.get(), 0700) != 0) return unexpected(errno);
    return dir;
  }
  return unexpected(EEXIST);
}

WorkDir::~WorkDir() {
  if (!name_.empty() && !keep_ && base_) {
    fd_.reset();
    remove_tree_at(base_.get(), name_.c_str());
  }
}

void remove_tree_at(int dir_fd, const char* name) {
  if (unlinkat(dir_fd, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  // Only a real folder is entered: a link, or a name someone else holds, stays as it is.
  const UniqueFd folder(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  remove_contents(folder.get());
  unlinkat(dir_fd, name, AT_REMOVEDIR);
}

void remove_stale_work_dirs(int base_fd) {
  std::vector<std::string> names = entry_names(base_fd);
  std::erase_if(names, [](const std::string& name) { return !is_work_dir_name(name); });
  for (const auto& name : names) {
    const UniqueFd held(openat(base_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!held || fstat(held.get(), &info) != 0 || info.st_uid != geteuid()) continue;
    if (flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_tree_at(base_fd, name.c_str());
  }
}

int flush_file_system(int fd) { return syncfs(fd) == 0 ? 0 : errno; }

int rename_exchange(int from_dir, const char* from, int to_dir, const char* to) {
  return renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

SwapResult swap_into_place(int work_fd, const char* new_name, const char* old_name, int parent_fd,
                           const char* target_name, const ExchangeCall& exchange) {
  SwapResult result;
  const int exchanged = exchange ? exchange(work_fd, new_name, parent_fd, target_name)
                                 : rename_exchange(work_fd, new_name, parent_fd, target_name);
  if (exchanged == 0) {
    result.end = SwapEnd::Swapped;
    result.exchanged = true;
  } else if (exchanged == EACCES || exchanged == EPERM) {
    result.error = exchanged;
  } else if (renameat(parent_fd, target_name, work_fd, old_name) != 0) {
    result.error = errno;
  } else if (renameat2(work_fd, new_name, parent_fd, target_name, RENAME_NOREPLACE) != 0) {
    result.error = errno;
    if (renameat2(work_fd, old_name, parent_fd, target_name, RENAME_NOREPLACE) != 0) result.end = SwapEnd::OldMovedAway;
  } else {
    result.end = SwapEnd::Swapped;
  }
  // The new names reach the disk too, not only the tree under them.
  if (result.end == SwapEnd::Swapped) fsync(parent_fd);
  return result;
}

}  // namespace larkspire::update
