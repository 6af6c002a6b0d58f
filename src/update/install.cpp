/*
 * Unpacks a downloaded gzip tar bundle into a staging directory and swaps it with the installed
 * application folder, falling back to a privileged swap through pkexec. install_bundle picks a
 * temporary folder on the target's filesystem, clears stale directories left by earlier runs,
 * creates locked backup and staging directories, and runs Unpacker. Unpacker writes each archive
 * entry through descriptor-relative calls that refuse symbolic-link path components, and it
 * enforces size and entry limits. The swap tries a renameat2 exchange, then renames through the
 * backup path, and on permission errors runs the same steps as administrator. When the old bundle
 * ends up displaced, recover_previous_app parks it under a previous-version name.
 */
#include "update/install.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/shared_library.h"
#include "update/relaunch.h"

// The process environment, passed unchanged to the spawned child processes.
extern char** environ;

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;

// Name the old bundle takes inside the backup directory when it is moved aside.
constexpr const char* kBackupName = "current_app";
// Helper program looked for next to the running executable; the privileged command runs it to
// attempt an atomic exchange.
constexpr const char* kExchangeHelperName = "larkspire-exchange";

// Owns one file descriptor and closes it on destruction or reset. It can only be moved, and -1
// means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the held descriptor, if there is one, before taking the new one.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// libarchive, and with it the compression libraries and libxml2, is loaded on the first
// unpacking rather than when the process starts: the shell and the signature check
// unpack nothing in most runs, and loading it costs them milliseconds of start-up.
struct ArchiveLibrary {
  // Each member has the exact type of the libarchive function of the same name, so calls through
  // the table are type-checked like direct calls.
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data_block) read_data_block;
  decltype(&::archive_filter_code) filter_code;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_perm) entry_perm;
  decltype(&::archive_entry_size) entry_size;
  decltype(&::archive_entry_mtime) entry_mtime;
  decltype(&::archive_entry_mtime_nsec) entry_mtime_nsec;
  decltype(&::archive_entry_mtime_is_set) entry_mtime_is_set;
};

// The result of loading, computed once: the resolved functions on success, otherwise an error text
// and a table that must not be used.
struct LoadedArchive {
  ArchiveLibrary functions{};
  std::string error;  // empty once loaded
};

// Opens libarchive and resolves each needed symbol. The && chain stops at the first missing symbol
// and leaves the rest unresolved, so any failure marks the whole table unusable.
LoadedArchive load_archive() {
  LoadedArchive loaded;
  // Every libarchive 3 release has this soname.
  const auto opened = open_library("libarchive.so.13", "the archive reader (libarchive)");
  if (!opened) {
    loaded.error = opened.error();
    return loaded;
  }
  void* library = *opened;
  ArchiveLibrary& f = loaded.functions;
  const bool complete =
      resolve_symbol(library, "archive_read_new", f.read_new) &&
      resolve_symbol(library, "archive_read_free", f.read_free) &&
      resolve_symbol(library, "archive_read_support_filter_gzip", f.read_support_filter_gzip) &&
      resolve_symbol(library, "archive_read_support_format_tar", f.read_support_format_tar) &&
      resolve_symbol(library, "archive_read_open_memory", f.read_open_memory) &&
      resolve_symbol(library, "archive_read_next_header", f.read_next_header) &&
      resolve_symbol(library, "archive_read_data_block", f.read_data_block) &&
      resolve_symbol(library, "archive_filter_code", f.filter_code) &&
      resolve_symbol(library, "archive_error_string", f.error_string) &&
      resolve_symbol(library, "archive_entry_pathname", f.entry_pathname) &&
      resolve_symbol(library, "archive_entry_hardlink", f.entry_hardlink) &&
      resolve_symbol(library, "archive_entry_symlink", f.entry_symlink) &&
      resolve_symbol(library, "archive_entry_filetype", f.entry_filetype) &&
      resolve_symbol(library, "archive_entry_perm", f.entry_perm) &&
      resolve_symbol(library, "archive_entry_size", f.entry_size) &&
      resolve_symbol(library, "archive_entry_mtime", f.entry_mtime) &&
      resolve_symbol(library, "archive_entry_mtime_nsec", f.entry_mtime_nsec) &&
      resolve_symbol(library, "archive_entry_mtime_is_set", f.entry_mtime_is_set);
  if (!complete) loaded.error = "the archive reader (libarchive) is incomplete";
  return loaded;
}

// libarchive's functions, or nothing with the reason in `error`.
const ArchiveLibrary* archive_library(std::string& error) {
  static const LoadedArchive loaded = load_archive();  // thread-safe once
  // A failed load is remembered as well: every later call returns the same error without retrying.
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

// Frees a reader through the dynamically loaded function, which is why the deleter carries the
// library table.
struct ArchiveFree {
  const ArchiveLibrary* library;
  void operator()(archive* reader) const { library->read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// These two errors send the swap down the privileged path; other errors end the installation.
bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

std::string os_text(int error) { return std::strerror(error); }

// Builds a message such as "cannot move `/opt/App`: Permission denied".
UpdateError io_error(std::string_view action, const fs::path& path, int error) {
  return UpdateError::io(std::string(action) + " `" + path.string() + "`: " + os_text(error));
}

// Removes a tree, making its folders writable first where a read-only folder is in the way.
void remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  // The first remove_all handles the usual case. Only when it fails are the folders walked and
  // opened up, and removal is retried once; errors of the retry are ignored.
  if (!error) return;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Owner rwx lets remove_all list and delete the entries of folders that were unpacked
    // read-only. Symbolic links are skipped, so no folder outside the tree is changed.
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0700);
  }
  chmod(path.c_str(), 0700);
  fs::remove_all(path, error);
}

// A temporary directory of one installation: made with a fixed prefix and 6 random
// characters, held with an exclusive flock for as long as the installation runs (the
// mark that tells a later installation's clean-up to leave it alone), removed at the end.
class InstallDir {
 public:
  // mkdtemp replaces the six X characters in place, which is why the name is a mutable string. The
  // directory is opened without following links and locked with a non-blocking flock. If either
  // step fails, the half-made object's destructor removes the directory it just created.
  static Result<InstallDir, UpdateError> create(const fs::path& base, std::string_view prefix) {
    std::string name = (base / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(name.data()) == nullptr) return unexpected(io_error("cannot create the directory", name, errno));
    InstallDir dir;
    dir.path_ = name;
    dir.lock_.reset(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.lock_ || flock(dir.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
      return unexpected(io_error("cannot lock the directory", name, errno));
    }
    return dir;
  }
  InstallDir() = default;
  InstallDir(InstallDir&&) = default;
  InstallDir& operator=(InstallDir&&) = default;
  // The removal runs in the destructor body, before lock_ is closed, so the directory stays locked
  // until it is gone.
  ~InstallDir() {
    if (!path_.empty() && !keep_) remove_tree(path_);
  }

  const fs::path& path() const { return path_; }
  int fd() const { return lock_.get(); }
  // Set by recovery when the old bundle could not be moved elsewhere, so that it survives inside
  // this directory.
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  UniqueFd lock_;
  bool keep_ = false;
};

// Removes temporary directories that an interrupted installation of ours left in `base`:
// only our own prefixes, only directories of this user, only those no installation holds.
void remove_stale_install_dirs(const fs::path& base) {
  std::error_code error;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The exact length check (prefix plus the six mkdtemp characters) leaves alone any folder that
    // merely shares a prefix.
    const bool ours = (name.starts_with(kBackupDirPrefix) && name.size() == kBackupDirPrefix.size() + 6) ||
                      (name.starts_with(kStagingDirPrefix) && name.size() == kStagingDirPrefix.size() + 6);
    if (!ours) continue;
    struct stat info {};
    // lstat is used so that a symbolic link with a matching name is not followed; only directories
    // owned by the effective user qualify.
    if (lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
    const UniqueFd held(open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A held lock means a running installation owns the directory; LOCK_NB skips it instead of
    // waiting. The lock taken here is released when held closes after the removal.
    if (!held || flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_tree(it->path());
  }
}

// Device number of the path, following links. It gives nothing when stat fails, so an unreadable
// folder never matches the target's device.
std::optional<std::uint64_t> stat_device(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_dev);
}

// Swaps two existing paths atomically with Linux renameat2, returning 0 on success or the errno
// value.
int rename_exchange(const fs::path& from, const fs::path& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// lstat is used so that a dangling symbolic link still counts as existing.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Runs argv[0] found through PATH and waits; answers the exit status or -1.
int run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // Retries only on EINTR; any other wait failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Unpacking ----

// Splits an archive path into its components without "." and empty ones. Nothing when the
// path is absolute or climbs with "..".
std::optional<std::vector<std::string>> split_entry_path(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  // The <= bound makes sure the last component, which has no slash after it, is still read. For
  // example "App/./usr//bin" gives App, usr, bin; "App/../x" gives nothing; an empty path gives an
  // empty list.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

// A folder whose mode and time are applied only after every entry has been written.
struct DeferredDirectory {
  std::vector<std::string> components;
  mode_t mode;
  timespec modified;
};

// Writes a bundle's entries below root_fd, with the first path component of every entry standing
// for the root itself. Counters kept across entries enforce max_bytes (the sum of file data) and
// max_entries. Every folder walk goes through open_directory, which refuses symbolic-link
// components.
class Unpacker {
 public:
  Unpacker(int root_fd, fs::path root, std::uint64_t max_bytes, std::uint64_t max_entries)
      : root_fd_(root_fd), root_(std::move(root)), max_bytes_(max_bytes), max_entries_(max_entries) {}

  // Meant to be called once. It loads libarchive, reads the package from memory, and rejects it
  // unless the outer filter is gzip. The gzip check is repeated after the loop so that a package
  // with no entries is also judged by its filter.
  Status<UpdateError> run(std::span<const std::uint8_t> package) {
    std::string not_loaded;
    lib_ = archive_library(not_loaded);
    if (lib_ == nullptr) return unexpected(UpdateError::archive(not_loaded));
    ArchivePtr reader(lib_->read_new(), ArchiveFree{lib_});
    if (!reader) return unexpected(UpdateError::archive("cannot create the archive reader"));
    lib_->read_support_filter_gzip(reader.get());
    lib_->read_support_format_tar(reader.get());
    if (lib_->read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
      return unexpected(UpdateError::archive(archive_text(reader.get())));
    }
    reader_ = reader.get();
    bool first = true;
    while (true) {
      archive_entry* entry = nullptr;
      const int status = lib_->read_next_header(reader_, &entry);
      if (status == ARCHIVE_EOF) break;
      // A header read with ARCHIVE_WARN is still usable, so a warning does not stop unpacking.
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unexpected(UpdateError::archive(archive_text(reader_)));
      // The filter code is only known once the first header has been read.
      if (first && lib_->filter_code(reader_, 0) != ARCHIVE_FILTER_GZIP) {
        return unexpected(UpdateError::archive("the package is not a gzip-compressed tar archive"));
      }
      first = false;
      // The count is checked before unpacking, so the entry that exceeds the limit is never
      // written; with a maximum of 3, the fourth header fails.
      if (++entries_ > max_entries_) {
        return unexpected(
            UpdateError::archive("the package holds more than " + std::to_string(max_entries_) + " entries"));
      }
      if (auto done = unpack_entry(entry); !done) return done;
    }
    if (first && lib_->filter_code(reader_, 0) != ARCHIVE_FILTER_GZIP) {
      return unexpected(UpdateError::archive("the package is not a gzip-compressed tar archive"));
    }
    // An empty bundle would replace the application with nothing.
    if (written_items_ == 0) return unexpected(UpdateError::archive("the package holds no files"));
    return finish_directories();
  }

 private:
  std::string archive_text(archive* reader) const {
    const char* text = lib_->error_string(reader);
    return text != nullptr ? text : "the package could not be read";
  }

  UpdateError unpack_failed(std::string_view entry, const fs::path& destination) const {
    return UpdateError::io("failed to unpack `" + std::string(entry) + "` into `" + destination.string() + "`");
  }
  static UpdateError refused(std::string_view entry, std::string_view reason) {
    return UpdateError::archive("refused archive entry `" + std::string(entry) + "`: " + std::string(reason));
  }

  // The entry's path on disk, used only in error messages and never to open files.
  fs::path destination_of(const std::vector<std::string>& components) const {
    fs::path path = root_;
    for (const auto& component : components) path /= component;
    return path;
  }

  // The directory that holds components[0, count), walked from the staging directory one
  // component at a time without following any symbolic link; missing folders are made
  // when `create`. Borrowed descriptor, valid until the next call.
  Result<int, int> open_directory(const std::vector<std::string>& components, std::size_t count, bool create) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key += components[i] + '/';
    if (count == 0) return root_fd_;
    // One opened folder is cached by its component prefix, so consecutive entries in the same
    // folder skip the walk. For example, usr/bin/a and then usr/bin/b both use the key "usr/bin/".
    if (cached_ && key == cached_key_) return cached_.get();
    UniqueFd current;
    int at = root_fd_;
    for (std::size_t i = 0; i < count; ++i) {
      // O_NOFOLLOW with O_DIRECTORY makes a symbolic-link component fail with ELOOP and a file
      // component fail with ENOTDIR; callers report both as refused entries.
      int fd = openat(at, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is tolerated because the name may appear between the two calls; the reopen then
        // decides whether it is a folder.
        if (mkdirat(at, components[i].c_str(), 0755) != 0 && errno != EEXIST) return unexpected(errno);
        fd = openat(at, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) fchmod(fd, 0755);  // not narrowed by the umask
      }
      if (fd < 0) return unexpected(errno);
      // Each step's descriptor replaces the previous one and closes it, so only the deepest folder
      // stays open.
      current.reset(fd);
      at = fd;
    }
    // Replacing cached_ closes the previously cached folder, so a returned descriptor is valid
    // only until the next call that misses the cache.
    cached_ = std::move(current);
    cached_key_ = std::move(key);
    return cached_.get();
  }

  // Clears the place of a non-directory entry: an earlier entry of the same name goes.
  static int clear_place(int parent, const std::string& name) {
    // Flag 0 removes files and links but not directories, so a directory standing in the way makes
    // the entry fail.
    if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }

  // Maps one archive entry into the staging directory. The first path component is dropped, so
  // "App/usr/bin/app" is written as usr/bin/app, and only the bare top folder may have nothing
  // after it. Directories are created now and finished later; other entries clear their place and
  // then go to the matching writer.
  Status<UpdateError> unpack_entry(archive_entry* entry) {
    const char* raw_path = lib_->entry_pathname(entry);
    if (raw_path == nullptr) return unexpected(UpdateError::archive("an archive entry has no readable path"));
    const std::string entry_path = raw_path;
    auto components = split_entry_path(entry_path);
    if (!components) return unexpected(refused(entry_path, "the path is absolute or climbs out with .."));
    // A path made only of "." or slashes adds nothing.
    if (components->empty()) return {};
    components->erase(components->begin());  // the bundle's own folder name
    const char* hardlink = lib_->entry_hardlink(entry);
    const mode_t type = lib_->entry_filetype(entry);
    if (components->empty()) {
      // The bundle's own folder: the staging directory stands for it.
      if (hardlink == nullptr && type == AE_IFDIR) return {};
      return unexpected(refused(entry_path, "the package's top level must be a single folder"));
    }
    // Hard-link entries are accepted whatever type they announce, because they become links to
    // earlier entries.
    if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return unexpected(refused(entry_path, "device nodes, FIFOs and sockets are not unpacked"));
    }
    const fs::path destination = destination_of(*components);
    const std::string& name = components->back();
    if (type == AE_IFDIR && hardlink == nullptr) {
      auto directory = open_directory(*components, components->size(), true);
      if (!directory) {
        return unexpected(directory.error() == ELOOP || directory.error() == ENOTDIR
                              ? refused(entry_path, "its path passes through a symbolic link or a file")
                              : unpack_failed(entry_path, destination));
      }
      // Only the permission bits are kept, so set-id and sticky bits on folders are never applied.
      deferred_.push_back({*components, static_cast<mode_t>(lib_->entry_perm(entry) & 0777), modified(entry)});
      // Folders count as written items, so a bundle holding only folders still passes the
      // empty-package check.
      ++written_items_;
      return {};
    }
    auto parent = open_directory(*components, components->size() - 1, true);
    if (!parent) {
      return unexpected(parent.error() == ELOOP || parent.error() == ENOTDIR
                            ? refused(entry_path, "its path passes through a symbolic link or a file")
                            : unpack_failed(entry_path, destination));
    }
    const int parent_fd = *parent;
    // Any earlier entry of the same name is removed, and files are then created with O_EXCL, so
    // nothing left in that place is written through.
    if (clear_place(parent_fd, name) != 0) return unexpected(unpack_failed(entry_path, destination));
    ++written_items_;
    if (hardlink != nullptr) return unpack_hardlink(entry_path, hardlink, *components, destination);
    if (type == AE_IFLNK) {
      const char* link_target = lib_->entry_symlink(entry);
      if (link_target == nullptr || symlinkat(link_target, parent_fd, name.c_str()) != 0) {
        return unexpected(unpack_failed(entry_path, destination));
      }
      // The times are set on the link itself; the access time becomes now and the modification
      // time comes from the entry. A failure here is ignored.
      const timespec times[2] = {{0, UTIME_NOW}, modified(entry)};
      utimensat(parent_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
      return {};
    }
    return unpack_file(entry, entry_path, parent_fd, name, destination);
  }

  // Links a name to an earlier entry of the same bundle. The source is split and checked like an
  // entry path, needs at least the bundle folder plus a name, and its folder is opened without
  // creating anything, so a link to a missing file is refused.
  Status<UpdateError> unpack_hardlink(const std::string& entry_path, const char* link, std::vector<std::string> components,
                                      const fs::path& destination) {
    auto source = split_entry_path(link);
    if (!source || source->size() < 2) {
      return unexpected(refused(entry_path, "its hard link points outside the bundle"));
    }
    source->erase(source->begin());
    // The parent of the new name first, then the source's (the cache holds one folder).
    auto parent = open_directory(components, components.size() - 1, true);
    if (!parent) return unexpected(unpack_failed(entry_path, destination));
    // dup keeps the new name's parent open, because the next open_directory call may replace the
    // cached descriptor.
    const UniqueFd new_parent(dup(*parent));
    auto source_parent = open_directory(*source, source->size() - 1, false);
    if (!source_parent) return unexpected(refused(entry_path, "its hard link points outside the bundle"));
    // Without AT_SYMLINK_FOLLOW a symbolic link is linked itself, never what it points to.
    if (!new_parent ||
        linkat(*source_parent, source->back().c_str(), new_parent.get(), components.back().c_str(), 0) != 0) {
      return unexpected(errno == ENOENT ? refused(entry_path, "its hard link points outside the bundle")
                                        : unpack_failed(entry_path, destination));
    }
    return {};
  }

  Status<UpdateError> unpack_file(archive_entry* entry, const std::string& entry_path, int parent_fd,
                                  const std::string& name, const fs::path& destination) {
    // A negative announced size counts as 0. Both checks run before the file is created: with a
    // maximum of 100 and 80 bytes already written, a 30-byte entry is refused. The separate first
    // test keeps the sum from wrapping for huge sizes.
    const auto announced = static_cast<std::uint64_t>(std::max<la_int64_t>(lib_->entry_size(entry), 0));
    if (announced > max_bytes_ || written_bytes_ + announced > max_bytes_) return unexpected(too_big());
    // The file is created with mode 0600 while it is written; the entry's own mode is applied at
    // the end.
    const UniqueFd file(openat(parent_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return unexpected(unpack_failed(entry_path, destination));
    std::uint64_t end = 0;
    while (true) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int status = lib_->read_data_block(reader_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unexpected(UpdateError::archive(archive_text(reader_)));
      // Counts the data actually read, so a stream longer than its header announces still reaches
      // the limit.
      written_bytes_ += size;
      if (written_bytes_ > max_bytes_) return unexpected(too_big());
      const auto* bytes = static_cast<const char*>(block);
      // Each block carries its own offset and sparse entries skip holes, which is why the data is
      // written with pwrite at that offset.
      auto at = static_cast<off_t>(offset);
      while (size > 0) {
        const ssize_t done = pwrite(file.get(), bytes, size, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return unexpected(unpack_failed(entry_path, destination));
        bytes += done;
        size -= static_cast<std::size_t>(done);
        at += done;
      }
      // Tracks the furthest byte written, for the truncation below.
      end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(at));
    }
    // A sparse file may end in a hole.
    if (end < announced && ftruncate(file.get(), static_cast<off_t>(announced)) != 0) {
      return unexpected(unpack_failed(entry_path, destination));
    }
    // Permission bits only: set-user-id and set-group-id never reach the disk.
    const timespec times[2] = {{0, UTIME_NOW}, modified(entry)};
    if (fchmod(file.get(), lib_->entry_perm(entry) & 0777) != 0 || futimens(file.get(), times) != 0) {
      return unexpected(unpack_failed(entry_path, destination));
    }
    return {};
  }

  // Folder modes and times last, deepest first: writing their contents would change the
  // times, and a read-only folder must not stop its own contents.
  Status<UpdateError> finish_directories() {
    // The cache is dropped so that each folder is reopened by a fresh walk from the root.
    cached_.reset();
    cached_key_.clear();
    // Sorting is by depth only and is stable, so folders of equal depth keep their archive order;
    // a folder listed twice is finished twice, and the later entry wins.
    std::stable_sort(deferred_.begin(), deferred_.end(), [](const auto& a, const auto& b) {
      return a.components.size() > b.components.size();
    });
    for (const auto& directory : deferred_) {
      auto opened = open_directory(directory.components, directory.components.size(), false);
      const timespec times[2] = {{0, UTIME_NOW}, directory.modified};
      if (!opened || fchmod(*opened, directory.mode) != 0 || futimens(*opened, times) != 0) {
        return unexpected(io_error("cannot set the mode of", destination_of(directory.components), errno));
      }
    }
    return {};
  }

  UpdateError too_big() const {
    return UpdateError::archive("the package unpacks to more than " + std::to_string(max_bytes_) + " bytes");
  }

  timespec modified(archive_entry* entry) const {
    // Without a stored time, the current time is used.
    if (!lib_->entry_mtime_is_set(entry)) return {0, UTIME_NOW};
    return {static_cast<time_t>(lib_->entry_mtime(entry)), lib_->entry_mtime_nsec(entry)};
  }

  int root_fd_;
  fs::path root_;
  std::uint64_t max_bytes_;
  std::uint64_t max_entries_;
  const ArchiveLibrary* lib_ = nullptr;
  archive* reader_ = nullptr;
  std::uint64_t written_bytes_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t written_items_ = 0;
  UniqueFd cached_;
  std::string cached_key_;
  std::vector<DeferredDirectory> deferred_;
};

// If /proc/self/exe cannot be read, the result is the bare helper name, which is a relative path.
fs::path default_exchange_helper() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return executable.parent_path() / kExchangeHelperName;
}

// Empty when HOME is unset; recover_previous_app skips an empty folder.
fs::path default_home_folder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? fs::path(home) : fs::path();
}

// After a failed privileged replacement: when the old bundle was moved away and not back,
// put it under the previous-version name next to the target or in the home folder.
UpdateError recover_previous_app(const fs::path& target, InstallDir& backup_dir, const fs::path& home) {
  const fs::path backup = backup_dir.path() / kBackupName;
  // There is nothing to recover when the target is still in place or no backup was made, so the
  // plain move failure is reported.
  if (path_exists(target) || !path_exists(backup)) return UpdateError::move_into_place_failed();
  const std::string name = previous_version_name(target);
  // The target's own folder is tried first, then the home folder; an existing name in either place
  // is never overwritten.
  for (const fs::path& folder : {target.parent_path(), home}) {
    if (folder.empty()) continue;
    const fs::path place = folder / name;
    if (!path_exists(place) && rename(backup.c_str(), place.c_str()) == 0) {
      return UpdateError::previous_app_left_at(place.string());
    }
  }
  // Renaming failed in both places, so the backup directory is kept and the old bundle stays where
  // the error message points.
  backup_dir.keep();
  return UpdateError::previous_app_left_at(backup.string());
}

}  // namespace

// Runs the command through /bin/sh -c under pkexec and maps its exit status: 0 is success, 126 a
// dismissed prompt, 127 a refused authorisation, and anything else the command's own failure.
Status<std::string> PkexecRunner::run(const std::string& shell_command) {
  std::vector<std::string> argv = {"pkexec", "/bin/sh", "-c", shell_command};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, "pkexec", nullptr, nullptr, args.data(), environ); error != 0) {
    return unexpected("pkexec could not be started: " + os_text(error));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected("pkexec could not be waited for: " + os_text(errno));
  }
  if (!WIFEXITED(status)) return unexpected(std::string("pkexec ended by a signal"));
  switch (WEXITSTATUS(status)) {
    case 0: return {};
    case 126: return unexpected(std::string("the administrator password prompt was dismissed"));
    case 127: return unexpected(std::string("not authorised to run the command as administrator"));
    default: return unexpected("the privileged command failed with status " + std::to_string(WEXITSTATUS(status)));
  }
}

// For example "/opt/App.AppDir" gives "App (previous version).AppDir". A trailing slash leaves an
// empty file name, so the parent's name is used instead.
std::string previous_version_name(const fs::path& target) {
  fs::path name = target.filename();
  if (name.empty()) name = target.parent_path().filename();
  return name.stem().string() + " (previous version)" + name.extension().string();
}

// Builds one shell line. It first matches the staging folder's ownership to the target, stopping
// on failure, then runs the helper and branches on its output. "swapped" means staging now holds
// the old bundle, which is deleted. "failed" moves the target to backup, then staging to target,
// moving the backup back if that second move fails. Any other output exits 1. Every path is
// shell-quoted.
std::string privileged_swap_command(const fs::path& exchange_helper, const fs::path& staging, const fs::path& target,
                                    const fs::path& backup) {
  const std::string helper = shell_quote(exchange_helper.string());
  const std::string s = shell_quote(staging.string());
  const std::string t = shell_quote(target.string());
  const std::string b = shell_quote(backup.string());
  // The new bundle takes the installed one's owner first: files that the user unpacked must
  // not stay writable by that user inside a folder that only the administrator may change.
  return "chown -hR --reference=" + t + " " + s + " || exit 1; " + "case \"$(" + helper + " " + s + " " + t +
         " 2>/dev/null)\" in swapped) rm -rf " + s + ";; failed) mv -f " + t + " " + b + " && { mv -f " + s + " " +
         t + " || { mv -f " + b + " " + t + "; exit 1; }; } && rm -rf " + b + ";; *) exit 1;; esac";
}

// Unpacks into an existing folder with the same checks and limits as an installation, but without
// any swap.
Status<UpdateError> unpack_package(std::span<const std::uint8_t> package, const fs::path& destination,
                                   std::uint64_t max_unpacked_bytes, std::uint64_t max_entries) {
  const UniqueFd root(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return unexpected(io_error("cannot open", destination, errno));
  Unpacker unpacker(root.get(), destination, max_unpacked_bytes, max_entries);
  return unpacker.run(package);
}

Status<UpdateError> install_bundle(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                                   const InstallOptions& options) {
  std::error_code error;
  // Absolute, so that no path in the privileged command can read as an option.
  fs::path target = fs::absolute(offer.install_target, error).lexically_normal();
  // lexically_normal keeps a trailing slash as an empty file name, as in "/opt/App/", so the
  // parent form is used instead.
  if (!target.has_filename()) target = target.parent_path();  // a trailing slash
  if (error) return unexpected(io_error("cannot read", offer.install_target, error.value()));
  // Options may replace the device lookup and the exchange call; otherwise stat and renameat2 are
  // used.
  const auto device_of = options.device_of ? options.device_of : stat_device;
  const auto exchange = options.exchange ? options.exchange : rename_exchange;

  // 1-2: the target's device, and a folder on it for the temporary directories.
  struct stat target_info {};
  // The target must exist before any temporary directory is created.
  if (stat(target.c_str(), &target_info) != 0) return unexpected(io_error("cannot read", target, errno));
  const auto target_device = device_of(target);
  if (!target_device) return unexpected(io_error("cannot read", target, errno));
  const fs::path temp = options.temp_folder.empty() ? fs::temp_directory_path(error) : options.temp_folder;
  fs::path base;
  // The temporary directories must be on the target's filesystem, because rename and exchange
  // cannot cross mounts. The temporary folder is preferred, then the target's parent.
  if (!temp.empty() && device_of(temp) == target_device) {
    base = temp;
  } else if (device_of(target.parent_path()) == target_device) {
    base = target.parent_path();
  } else {
    return unexpected(UpdateError::not_on_same_mount());
  }

  // 3: what an interrupted installation left goes first; then this one's two directories.
  remove_stale_install_dirs(base);
  // Both directories stay locked until install_bundle returns and are removed at that point,
  // unless recovery keeps the backup.
  auto backup_dir = InstallDir::create(base, kBackupDirPrefix);
  if (!backup_dir) return unexpected(backup_dir.error());
  auto staging_dir = InstallDir::create(base, kStagingDirPrefix);
  if (!staging_dir) return unexpected(staging_dir.error());
  const fs::path staging = staging_dir->path();
  const fs::path backup = backup_dir->path() / kBackupName;

  // 4-5: unpack; the staging directory becomes the bundle's root folder.
  Unpacker unpacker(staging_dir->fd(), staging, options.max_unpacked_bytes, options.max_entries);
  // A failed unpack leaves the target untouched, and the staging directory is removed on return.
  if (auto unpacked = unpacker.run(package); !unpacked) return unpacked;
  // mkdtemp creates the directory with mode 0700, and the staging folder becomes the bundle's
  // root, so it is opened up here.
  if (fchmod(staging_dir->fd(), 0755) != 0) return unexpected(io_error("cannot set the mode of", staging, errno));

  // 6-7: the atomic swap, else a move through the backup path.
  bool privileged = false;
  // A successful exchange leaves the old bundle at the staging path, which is removed together
  // with staging_dir on return.
  if (const int swapped = exchange(staging, target); swapped != 0) {
    if (is_permission_error(swapped)) {
      privileged = true;
    } else if (rename(target.c_str(), backup.c_str()) != 0) {
      if (!is_permission_error(errno)) return unexpected(io_error("cannot move", target, errno));
      privileged = true;
    } else if (rename(staging.c_str(), target.c_str()) != 0) {
      const int moved = errno;
      // The new bundle could not be moved in, so the old one is moved back; if even that fails,
      // recovery parks it elsewhere.
      if (rename(backup.c_str(), target.c_str()) != 0) {
        return unexpected(recover_previous_app(target, *backup_dir,
                                               options.home_folder.empty() ? default_home_folder()
                                                                           : options.home_folder));
      }
      if (!is_permission_error(moved)) return unexpected(io_error("cannot move the new bundle to", target, moved));
      privileged = true;
    }
  }

  // 8: the same swap with administrator rights.
  if (privileged) {
    const fs::path helper = options.exchange_helper.empty() ? default_exchange_helper() : options.exchange_helper;
    PkexecRunner pkexec;
    // Options may supply another runner; otherwise pkexec is used, and it lives only for this
    // call.
    PrivilegedRunner& runner = options.privileged != nullptr ? *options.privileged : pkexec;
    // Any failure of the privileged command, including a dismissed prompt, goes to recovery, which
    // reports a plain move failure when the target is still in place.
    if (auto ran = runner.run(privileged_swap_command(helper, staging, target, backup)); !ran) {
      return unexpected(recover_previous_app(
          target, *backup_dir, options.home_folder.empty() ? default_home_folder() : options.home_folder));
    }
  }

  // 9: the desktop's caches notice the change by the folder's time.
  run_and_wait({"touch", target.string()});
  // The result of touch is ignored, because the new bundle is already in place.
  return {};
}

}  // namespace larkspire::update
