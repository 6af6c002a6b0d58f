/*
 * Creates the shell's private folder and the per-download work folders, moves finished files out
 * of them, and removes the work folders, working by name relative to open folder descriptors
 * rather than by paths. make_download_work_folder builds a randomly named 0700 folder inside the
 * folder that open_private_folder returns. move_download_out first tries renameat2 without
 * replacing, then a hard link, then a byte copy, depending on what the file system supports.
 */
#include "shell/page/download_files.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspire::shell {
namespace {

constexpr int kMaxNameTries = 100;

// A name as mkdtemp makes them: the prefix and random letters from the kernel's generator.
std::string random_folder_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Twelve random bytes each pick one of the 62 letters, so a name is the prefix plus twelve
  // characters.
  std::array<std::uint8_t, 12> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked, so the loop runs until all twelve are set. A
    // failure gives an empty name, which make_in turns into EIO.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    filled += static_cast<std::size_t>(got);
  }
  std::string name = kDownloadFolderPrefix;
  for (const std::uint8_t byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// A new folder (0700) of this user's in `parent`, opened without following a link.
Result<DownloadWorkFolder, int> make_in(int parent) {
  // A name that already exists just draws another. After kMaxNameTries collisions the call gives
  // up with EEXIST.
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::string name = random_folder_name();
    if (name.empty()) return unexpected(EIO);
    if (mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return unexpected(errno);
    }
    UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder || fstat(folder.get(), &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
      // Swapped for something else right after we made it: not ours to use or remove.
      return unexpected(folder ? EPERM : errno);
    }
    // The parent is duplicated so the work folder owns a descriptor of its own, whenever the
    // caller closes `parent`.
    UniqueFd parent_copy(fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (!parent_copy) return unexpected(errno);
    return DownloadWorkFolder{std::move(parent_copy), std::move(folder), std::move(name)};
  }
  return unexpected(EEXIST);
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    // A write that returns 0 reports EIO instead of looping forever.
    if (done <= 0) return done < 0 ? errno : EIO;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

// Copies the regular file `from` into a new file `to` (never an existing name or a link).
int copy_out(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  const UniqueFd source(openat(from_folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) return errno;
  struct stat info {};
  if (fstat(source.get(), &info) != 0) return errno;
  const UniqueFd target(openat(to_folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               info.st_mode & 0666));
  if (!target) return errno;
  std::vector<char> buffer(1 << 16);
  int result = 0;
  for (;;) {
    const ssize_t got = read(source.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result = errno;
    if (got <= 0) break;
    if ((result = write_all(target.get(), buffer.data(), static_cast<std::size_t>(got))) != 0) break;
  }
  // The copy is synced before the original is unlinked, so its data is on disk before the source
  // goes.
  if (result == 0 && fsync(target.get()) != 0) result = errno;
  if (result != 0) {
    unlinkat(to_folder, to.c_str(), 0);  // the name we just created: no half file stays
    return result;
  }
  unlinkat(from_folder, from.c_str(), 0);
  return 0;
}

}  // namespace

Result<UniqueFd, int> open_private_folder(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(errno);
  UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return unexpected(errno);  // ELOOP or ENOTDIR for a link
  struct stat info {};
  if (fstat(folder.get(), &info) != 0) return unexpected(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return unexpected(EPERM);
  // Group or other permission bits on an existing folder are taken away rather than refused.
  if ((info.st_mode & 077) != 0 && fchmod(folder.get(), 0700) != 0) return unexpected(errno);
  return folder;
}

Result<DownloadWorkFolder, int> make_download_work_folder(int private_folder) { return make_in(private_folder); }

int move_download_out(int from_folder, const std::string& from, int to_folder, const std::string& to) {
  if (renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EXDEV) return copy_out(from_folder, from, to_folder, to);
  // EEXIST and any other error go back to the caller; EINVAL or ENOSYS mean the flag is not
  // supported here.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails just as atomically when the name is taken.
  if (linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) {
    return errno == EXDEV ? copy_out(from_folder, from, to_folder, to) : errno;
  }
  unlinkat(from_folder, from.c_str(), 0);
  return 0;
}

void remove_download_work_folder(const DownloadWorkFolder& work) {
  if (!work.folder) return;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // listed and work.folder stays open for the unlinkat calls.
  const int listing = fcntl(work.folder.get(), F_DUPFD_CLOEXEC, 0);
  if (DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr) {
    while (const dirent* entry = readdir(entries)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Entries are unlinked by name relative to the folder descriptor with flags 0, so a link is
      // removed itself.
      unlinkat(work.folder.get(), name.c_str(), 0);
    }
    closedir(entries);
  } else if (listing >= 0) {
    close(listing);
  }
  unlinkat(work.parent.get(), work.name.c_str(), AT_REMOVEDIR);
}

}  // namespace larkspire::shell
