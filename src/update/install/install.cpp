/*
 * Installs an update package in place of the installed bundle, either by the user's own rename or
 * through a root-run installer. install_bundle resolves the target and checks that this user may
 * replace it. It picks a working folder on the target's device and unpacks the package there with
 * Unpacker. It then swaps the result into place, or recovers the old bundle when the swap leaves
 * it stranded. Unpacker loads libarchive on first use through archive_library and writes every
 * entry with descriptor-relative calls that never pass through a symbolic link. It enforces the
 * byte and entry limits and sets folder modes and times only at the end. When the user may not
 * replace the target, install_as_administrator writes the package and its decoded signature to a
 * temporary folder. It then runs the installer found inside the target through a PrivilegedRunner
 * and reads the last line of that program's output as the outcome.
 */
#include "update/install/install.h"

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
#include "update/verify/base64.h"

// The process environment, passed unchanged to pkexec by posix_spawnp.
extern char** environ;

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;

// The downloaded package, kept in the working folder beside the unpacked application.
constexpr const char* kPackageName = "Larkspire.AppDir.tar.gz";

// libarchive, and with it the compression libraries and libxml2, is loaded on the first
// unpacking rather than when the process starts: the shell and the signature check
// unpack nothing in most runs, and loading it costs them milliseconds of start-up.
struct ArchiveLibrary {
  // Each pointer has the exact type of the libarchive declaration it is resolved from, so calls
  // through it are checked like direct calls.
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

// Either a usable set of functions, or a reason in `error`; when `error` is set, the functions may
// be only partly filled and must not be called.
struct LoadedArchive {
  ArchiveLibrary functions{};
  std::string error;  // empty once loaded
};

// Opens the library by soname and resolves every function by name; the && chain stops at the first
// missing symbol, so only the error text tells a caller whether the set is complete.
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
  // The function-local static is built once, and a failure is kept too, so every later call
  // reports the same reason without trying to load the library again.
  static const LoadedArchive loaded = load_archive();  // thread-safe once
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

// Deleter for the reader: read_free is itself a resolved pointer, so the deleter has to carry the
// function table with it.
struct ArchiveFree {
  const ArchiveLibrary* library;
  void operator()(archive* reader) const { library->read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// Both codes mean the file system refused this user; install_bundle uses the result of a failed
// swap to switch to the administrator's installation.
bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

std::string os_text(int error) { return std::strerror(error); }

// Builds messages such as "cannot open `/tmp`: Permission denied" from the action, the path and
// the errno text.
UpdateError io_error(std::string_view action, const fs::path& path, int error) {
  return UpdateError::io(std::string(action) + " `" + path.string() + "`: " + os_text(error));
}

// stat follows symbolic links, so the device reported is that of the folder a link leads to;
// install_bundle compares these ids to find a folder on the target's file system.
std::optional<std::uint64_t> stat_device(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_dev);
}

// ---- Unpacking ----

// Splits an archive path into its components without "." and empty ones. Nothing when the
// path is absolute or climbs with "..".
std::optional<std::vector<std::string>> split_entry_path(std::string_view path) {
  // Example: "Larkspire.AppDir/./usr//bin/app" gives ["Larkspire.AppDir", "usr", "bin", "app"],
  // while "a/../b" and "/etc" give nothing. An empty path gives an empty list, and a trailing
  // slash adds no component.
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  // The <= lets the text after the last slash count as a component; `start` passes the end only
  // after that one.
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

// A folder whose mode and time are set after all entries are written; `mode` holds permission bits
// only.
struct DeferredDirectory {
  std::vector<std::string> components;
  mode_t mode;
  timespec modified;
};

// Unpacks one package into the folder open at `root_fd_`, a descriptor the caller keeps and
// closes. `root_` is used only to name paths in messages.
class Unpacker {
 public:
  Unpacker(int root_fd, fs::path root, std::uint64_t max_bytes, std::uint64_t max_entries)
      : root_fd_(root_fd), root_(std::move(root)), max_bytes_(max_bytes), max_entries_(max_entries) {}

  // The reader accepts only the gzip filter and the tar format and reads straight from the package
  // bytes. Warnings from a header are accepted, while any other non-OK status ends the unpacking
  // with libarchive's message.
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
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unexpected(UpdateError::archive(archive_text(reader_)));
      // The filter is known only once the first header has been read. filter_code(reader, 0) is
      // the outermost filter, so this rejects a plain tar that the tar format reader alone would
      // take.
      if (first && lib_->filter_code(reader_, 0) != ARCHIVE_FILTER_GZIP) {
        return unexpected(UpdateError::archive("the package is not a gzip-compressed tar archive"));
      }
      first = false;
      // Every header counts, including the skipped ones and the bundle's own folder; with the
      // default limit, header number 200,001 ends the unpacking.
      if (++entries_ > max_entries_) {
        return unexpected(
            UpdateError::archive("the package holds more than " + std::to_string(max_entries_) + " entries"));
      }
      if (auto done = unpack_entry(entry); !done) return done;
    }
    // A package with no headers never reaches the check inside the loop, so it is checked here
    // before being reported as empty.
    if (first && lib_->filter_code(reader_, 0) != ARCHIVE_FILTER_GZIP) {
      return unexpected(UpdateError::archive("the package is not a gzip-compressed tar archive"));
    }
    // An empty bundle would replace the application with nothing.
    if (written_items_ == 0) return unexpected(UpdateError::archive("the package holds no files"));
    // Folder modes and times are set only after every entry is written.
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

  // Only for messages: the real writes go through descriptors, never through this path.
  fs::path destination_of(const std::vector<std::string>& components) const {
    fs::path path = root_;
    for (const auto& component : components) path /= component;
    return path;
  }

  // The directory that holds components[0, count), walked from the staging directory one
  // component at a time without following any symbolic link; missing folders are made
  // when `create`. Borrowed descriptor, valid until the next call.
  Result<int, int> open_directory(const std::vector<std::string>& components, std::size_t count, bool create) {
    // The cache key is the joined prefix; for ["usr", "bin", "app"] and count 2 it is "usr/bin/".
    // Entries in the same folder reuse the one cached descriptor. The root itself is returned
    // uncached.
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key += components[i] + '/';
    if (count == 0) return root_fd_;
    if (cached_ && key == cached_key_) return cached_.get();
    UniqueFd current;
    int at = root_fd_;
    for (std::size_t i = 0; i < count; ++i) {
      // O_NOFOLLOW with O_DIRECTORY makes a symbolic-link component fail with ELOOP and a file
      // component fail with ENOTDIR; callers turn both into refusals of the entry.
      int fd = openat(at, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is tolerated because the following openat decides: a folder made in between
        // opens, while anything else of that name fails.
        if (mkdirat(at, components[i].c_str(), 0755) != 0 && errno != EEXIST) return unexpected(errno);
        fd = openat(at, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) fchmod(fd, 0755);  // not narrowed by the umask
      }
      // On failure the cache is left as it was, and the descriptors opened so far are owned by
      // `current`.
      if (fd < 0) return unexpected(errno);
      current.reset(fd);
      at = fd;
    }
    // From here the cache refers to this folder; a descriptor returned by an earlier call may no
    // longer be open.
    cached_ = std::move(current);
    cached_key_ = std::move(key);
    return cached_.get();
  }

  // Clears the place of a non-directory entry: an earlier entry of the same name goes.
  static int clear_place(int parent, const std::string& name) {
    // With flags 0, unlinkat removes only non-directories, so a later file entry cannot replace a
    // folder of the same name. A missing name is fine, and a duplicate entry replaces the earlier
    // file.
    if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }

  // Paths lose their first component, so "Larkspire.AppDir/usr/bin/app" is written as usr/bin/app.
  // An entry whose path has no components, such as "./", is skipped without counting as written.
  Status<UpdateError> unpack_entry(archive_entry* entry) {
    const char* raw_path = lib_->entry_pathname(entry);
    if (raw_path == nullptr) return unexpected(UpdateError::archive("an archive entry has no readable path"));
    const std::string entry_path = raw_path;
    auto components = split_entry_path(entry_path);
    if (!components) return unexpected(refused(entry_path, "the path is absolute or climbs out with .."));
    if (components->empty()) return {};
    components->erase(components->begin());  // the bundle's own folder name
    const char* hardlink = lib_->entry_hardlink(entry);
    const mode_t type = lib_->entry_filetype(entry);
    // A top-level entry that is not a plain folder, such as a file "README" beside the bundle, is
    // refused.
    if (components->empty()) {
      // The bundle's own folder: the staging directory stands for it.
      if (hardlink == nullptr && type == AE_IFDIR) return {};
      return unexpected(refused(entry_path, "the package's top level must be a single folder"));
    }
    // Hard links are exempt from the type check because they are made with linkat from an entry
    // already unpacked.
    if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return unexpected(refused(entry_path, "device nodes, FIFOs and sockets are not unpacked"));
    }
    const fs::path destination = destination_of(*components);
    const std::string& name = components->back();
    // The whole path is created, so a folder entry that comes after its own contents still works.
    // Its mode and time are only recorded for finish_directories.
    if (type == AE_IFDIR && hardlink == nullptr) {
      auto directory = open_directory(*components, components->size(), true);
      if (!directory) {
        return unexpected(directory.error() == ELOOP || directory.error() == ENOTDIR
                              ? refused(entry_path, "its path passes through a symbolic link or a file")
                              : unpack_failed(entry_path, destination));
      }
      // Masking with 0777 drops set-user-id, set-group-id and sticky bits from folders too.
      deferred_.push_back({*components, static_cast<mode_t>(lib_->entry_perm(entry) & 0777), modified(entry)});
      ++written_items_;
      return {};
    }
    // The parent is created when missing, so folders that have no entry of their own still appear,
    // with mode 0755 and no deferred record.
    auto parent = open_directory(*components, components->size() - 1, true);
    if (!parent) {
      return unexpected(parent.error() == ELOOP || parent.error() == ENOTDIR
                            ? refused(entry_path, "its path passes through a symbolic link or a file")
                            : unpack_failed(entry_path, destination));
    }
    const int parent_fd = *parent;
    // The count rises before the write, but a failed write ends the unpacking anyway, so the count
    // matters only on success.
    if (clear_place(parent_fd, name) != 0) return unexpected(unpack_failed(entry_path, destination));
    ++written_items_;
    if (hardlink != nullptr) return unpack_hardlink(entry_path, hardlink, *components, destination);
    if (type == AE_IFLNK) {
      const char* link_target = lib_->entry_symlink(entry);
      // The link text is written as given; the unpacker's own later opens never pass through it,
      // because they use O_NOFOLLOW.
      if (link_target == nullptr || symlinkat(link_target, parent_fd, name.c_str()) != 0) {
        return unexpected(unpack_failed(entry_path, destination));
      }
      // The access time is set to now and the modification time taken from the entry;
      // AT_SYMLINK_NOFOLLOW sets the link's own times, and a failure here is ignored.
      const timespec times[2] = {{0, UTIME_NOW}, modified(entry)};
      utimensat(parent_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
      return {};
    }
    return unpack_file(entry, entry_path, parent_fd, name, destination);
  }

  // The link source loses its first component like any entry path, so
  // "Larkspire.AppDir/usr/lib/a.so" becomes usr/lib/a.so. Fewer than two components would name the
  // bundle's folder or nothing.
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
    // The dup keeps the new name's parent open even if the next open_directory call replaces the
    // cached descriptor; a failed dup shows up as an invalid `new_parent` below.
    const UniqueFd new_parent(dup(*parent));
    // With `create` false the source's folders must already exist; a missing one means the link
    // names nothing unpacked, and the entry is refused.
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
    // A negative size counts as 0. The first test catches a single size over the limit; the second
    // counts it against earlier files. Example: with a 4 GiB limit and 3 GiB already written, an
    // announced 2 GiB file is refused before it is opened.
    const auto announced = static_cast<std::uint64_t>(std::max<la_int64_t>(lib_->entry_size(entry), 0));
    if (announced > max_bytes_ || written_bytes_ + announced > max_bytes_) return unexpected(too_big());
    // O_EXCL works because clear_place removed any earlier file of this name. Mode 0600 holds
    // until the content is complete.
    const UniqueFd file(openat(parent_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return unexpected(unpack_failed(entry_path, destination));
    std::uint64_t end = 0;
    while (true) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      // Each block comes with its offset in the file, so holes in a sparse entry are skipped
      // rather than written.
      const int status = lib_->read_data_block(reader_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unexpected(UpdateError::archive(archive_text(reader_)));
      // Only delivered bytes count, checked block by block, so a header that understates its size
      // still stops at the limit.
      written_bytes_ += size;
      if (written_bytes_ > max_bytes_) return unexpected(too_big());
      const auto* bytes = static_cast<const char*>(block);
      auto at = static_cast<off_t>(offset);
      // Short writes continue from where they stopped and EINTR retries; a write of zero bytes
      // counts as failure.
      while (size > 0) {
        const ssize_t done = pwrite(file.get(), bytes, size, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return unexpected(unpack_failed(entry_path, destination));
        bytes += done;
        size -= static_cast<std::size_t>(done);
        at += done;
      }
      // `end` is the highest offset written so far, compared with the announced size below.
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
    // The cache is dropped so that each folder is walked again from the root. Deepest first means
    // a child's mode is set before its parent may lose write or search permission. stable_sort
    // keeps the archive order among folders of equal depth, so a repeated folder entry is applied
    // last.
    cached_.reset();
    cached_key_.clear();
    std::stable_sort(deferred_.begin(), deferred_.end(), [](const auto& a, const auto& b) {
      return a.components.size() > b.components.size();
    });
    for (const auto& directory : deferred_) {
      auto opened = open_directory(directory.components, directory.components.size(), false);
      const timespec times[2] = {{0, UTIME_NOW}, directory.modified};
      // A missing folder or a failed fchmod or futimens ends the installation with the errno of
      // the failing step.
      if (!opened || fchmod(*opened, directory.mode) != 0 || futimens(*opened, times) != 0) {
        return unexpected(io_error("cannot set the mode of", destination_of(directory.components), errno));
      }
    }
    return {};
  }

  UpdateError too_big() const {
    return UpdateError::archive("the package unpacks to more than " + std::to_string(max_bytes_) + " bytes");
  }

  // An entry without a modification time gets UTIME_NOW, so its time becomes the time of
  // unpacking.
  timespec modified(archive_entry* entry) const {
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
  // Counts folders, files and links written, not the bundle's own folder or skipped entries; run
  // refuses a package where it stays 0.
  std::uint64_t written_items_ = 0;
  UniqueFd cached_;
  std::string cached_key_;
  std::vector<DeferredDirectory> deferred_;
};

// An unset HOME gives an empty path, which recover_previous_app takes as having no home folder.
fs::path default_home_folder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? fs::path(home) : fs::path();
}

// A folder the user named (the temporary folder, the target's parent): links in its path are
// the user's own choice and followed; everything below it goes through the descriptor.
UniqueFd open_folder(const fs::path& path) { return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// The system temporary folder, absolute and with the user's own links resolved: every path
// handed to another program is absolute, and root refuses a path through a link.
fs::path temp_folder(const InstallOptions& options) {
  // A failing or empty temporary folder falls back to "/tmp". If canonical fails, for example when
  // the folder is missing, the absolute normalised path is used as it is.
  std::error_code error;
  fs::path temp = options.temp_folder.empty() ? fs::temp_directory_path(error) : options.temp_folder;
  if (error || temp.empty()) temp = "/tmp";
  const fs::path absolute = fs::absolute(temp, error).lexically_normal();
  const fs::path resolved = fs::canonical(absolute, error);
  return error ? absolute : resolved;
}

// Answers 0 or an errno value. O_EXCL makes an existing name fail with EEXIST, and a write that
// makes no progress is reported as EIO.
int write_new_file(int dir_fd, const char* name, std::span<const std::uint8_t> bytes) {
  const UniqueFd file(openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return errno;
  while (!bytes.empty()) {
    const ssize_t done = write(file.get(), bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
  return 0;
}

// Whether this user may swap the target: write access to it and to its folder.
bool may_replace(const fs::path& target) {
  // AT_EACCESS checks with the effective user and group ids. The folder needs write and search
  // permission for the rename, and the target's own write permission is checked as well.
  return faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
         faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// After the new bundle failed and the old one could not go back: put it under the
// previous-version name next to the target or in the home folder, else keep it where it is.
UpdateError recover_previous_app(const fs::path& target, int parent_fd, const fs::path& base, WorkDir& work,
                                 const fs::path& home) {
  // Three places in order: beside the target, then the home folder, then the working folder
  // itself. RENAME_NOREPLACE makes an existing previous-version folder end that attempt rather
  // than be overwritten. Example: /opt/Larkspire.AppDir leads to /opt/Larkspire (previous
  // version).AppDir.
  const std::string name = previous_version_name(target);
  if (renameat2(work.fd(), kWorkOldName, parent_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
    return UpdateError::previous_app_left_at((target.parent_path() / name).string());
  }
  if (const UniqueFd home_fd = home.empty() ? UniqueFd() : open_folder(home);
      home_fd && renameat2(work.fd(), kWorkOldName, home_fd.get(), name.c_str(), RENAME_NOREPLACE) == 0) {
    return UpdateError::previous_app_left_at((home / name).string());
  }
  // keep() leaves the working folder in place, because the message returned points into it.
  work.keep();
  return UpdateError::previous_app_left_at((base / work.name() / kWorkOldName).string());
}

// The target's folder is not this user's: the package and its signature go into a private
// folder, and the privileged installer of the installed AppDir does the rest as root.
Status<UpdateError> install_as_administrator(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                                             const fs::path& target, const InstallOptions& options) {
  // lstat rejects a symbolic link or anything but a regular file at the installer's place inside
  // the installed bundle.
  const fs::path installer = target / kSystemInstallerPlace;
  struct stat info {};
  if (lstat(installer.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return unexpected(UpdateError::io("the installed app has no `" + installer.string() +
                                      "` to install the update for all users"));
  }
  if (offer.signature.empty()) {
    return unexpected(UpdateError::io("installing for all users needs the package's signature"));
  }
  // The signature is decoded from base64 and written as raw bytes next to the package under the
  // package's name plus ".minisig".
  auto signature = decode_base64(offer.signature);
  if (!signature) return unexpected(UpdateError::io("the package's signature cannot be read: " + signature.error()));

  const fs::path temp = temp_folder(options);
  const UniqueFd temp_fd = open_folder(temp);
  if (!temp_fd) return unexpected(io_error("cannot open", temp, errno));
  remove_stale_work_dirs(temp_fd.get());
  auto work = WorkDir::create(temp_fd.get());
  if (!work) return unexpected(io_error("cannot create a folder in", temp, work.error()));
  // Absolute because temp_folder makes it so; the path is handed to the installer run as root.
  const fs::path package_path = temp / work->name() / kPackageName;
  const std::string signature_name = std::string(kPackageName) + ".minisig";
  if (const int written = write_new_file(work->fd(), kPackageName, package); written != 0) {
    return unexpected(io_error("cannot write", package_path, written));
  }
  if (const int written = write_new_file(work->fd(), signature_name.c_str(),
                                         std::span<const std::uint8_t>(*signature));
      written != 0) {
    return unexpected(io_error("cannot write", package_path.string() + ".minisig", written));
  }

  PkexecRunner pkexec;
  // A runner from the options replaces pkexec, which lets the privileged step run without a
  // password prompt.
  PrivilegedRunner& runner = options.privileged != nullptr ? *options.privileged : pkexec;
  // The installer gets the package path and the target; only a failure to run at all becomes
  // move_into_place_failed, while everything else is judged from its output.
  const auto ran = runner.run({installer.string(), package_path.string(), target.string()});
  if (!ran) return unexpected(UpdateError::move_into_place_failed());
  return read_privileged_report(*ran);
}

}  // namespace

// Runs pkexec with the given arguments and captures its standard output through a pipe. Both ends
// carry O_CLOEXEC, and dup2 onto descriptor 1 in the child clears that flag only for the copy. The
// parent closes its write end so that read sees end-of-file when the child exits.
Result<std::string, std::string> PkexecRunner::run(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"pkexec"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& arg : full) args.push_back(arg.data());
  args.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return unexpected("pkexec could not be started: " + os_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawnp searches PATH for pkexec and reports failure as a return value, not through
  // errno.
  const int spawned = posix_spawnp(&pid, "pkexec", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return unexpected("pkexec could not be started: " + os_text(spawned));
  }
  std::string output;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Once 64 KiB are collected, later chunks are read but dropped, so the child is never blocked
    // on a full pipe; the kept text may exceed the cap by up to one buffer.
    if (output.size() < 64 * 1024) output.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return unexpected("pkexec could not be waited for: " + os_text(errno));
  }
  if (!WIFEXITED(status)) return unexpected(std::string("pkexec ended by a signal"));
  // 126 and 127 are mapped to a dismissed prompt and a refusal; every other exit, including a
  // non-zero one, returns the output for read_privileged_report to judge.
  switch (WEXITSTATUS(status)) {
    case 126: return unexpected(std::string("the administrator password prompt was dismissed"));
    case 127: return unexpected(std::string("not authorised to run the command as administrator"));
    default: return output;  // the installer's report says how it ended
  }
}

// For "/opt/Larkspire.AppDir/" the filename is empty, so the parent's name is used. A name without
// an extension, such as "Larkspire", gives "Larkspire (previous version)".
std::string previous_version_name(const fs::path& target) {
  fs::path name = target.filename();
  if (name.empty()) name = target.parent_path().filename();
  return name.stem().string() + " (previous version)" + name.extension().string();
}

// Only the last non-empty line counts: trailing newlines are stripped, then the text after the
// final newline is compared with the report markers.
Status<UpdateError> read_privileged_report(std::string_view output) {
  while (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  const std::size_t start = output.rfind('\n');
  const std::string_view line = start == std::string_view::npos ? output : output.substr(start + 1);
  if (line == kReportInstalled) return {};
  // The rest of a failure or previous-version line after its marker becomes the error's detail;
  // any other last line, or no output at all, counts as no report.
  if (line.starts_with(kReportFailed)) {
    return unexpected(UpdateError::privileged_install_failed(line.substr(kReportFailed.size())));
  }
  if (line.starts_with(kReportPreviousLeft)) {
    return unexpected(UpdateError::previous_app_left_at(line.substr(kReportPreviousLeft.size())));
  }
  return unexpected(UpdateError::privileged_install_failed("the installer gave no report"));
}

// The destination descriptor stays the caller's; `shown_as` names paths in messages only.
Status<UpdateError> unpack_package_at(std::span<const std::uint8_t> package, int destination_fd,
                                      const fs::path& shown_as, std::uint64_t max_unpacked_bytes,
                                      std::uint64_t max_entries) {
  Unpacker unpacker(destination_fd, shown_as, max_unpacked_bytes, max_entries);
  return unpacker.run(package);
}

Status<UpdateError> unpack_package(std::span<const std::uint8_t> package, const fs::path& destination,
                                   std::uint64_t max_unpacked_bytes, std::uint64_t max_entries) {
  // O_NOFOLLOW refuses a destination that is itself a symbolic link; the descriptor is closed once
  // unpacking returns.
  const UniqueFd root(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return unexpected(io_error("cannot open", destination, errno));
  return unpack_package_at(package, root.get(), destination, max_unpacked_bytes, max_entries);
}

Status<UpdateError> install_bundle(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                                   const InstallOptions& options) {
  std::error_code error;
  // Example: "./apps/Larkspire.AppDir/" from /home/u becomes /home/u/apps/Larkspire.AppDir; the
  // trailing slash leaves an empty filename, which is replaced by the parent path.
  fs::path target = fs::absolute(offer.install_target, error).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();  // a trailing slash
  if (error) return unexpected(io_error("cannot read", offer.install_target, error.value()));
  // The option replaces stat_device where a test gives one.
  const auto device_of = options.device_of ? options.device_of : stat_device;

  // 1: the target, and whether this user may replace it at all.
  struct stat target_info {};
  if (stat(target.c_str(), &target_info) != 0) return unexpected(io_error("cannot read", target, errno));
  // Without write access the administrator's installation runs before any working folder is made
  // here.
  if (!may_replace(target)) return install_as_administrator(offer, package, target, options);

  // 2: a folder on the target's device for the working folder.
  const auto target_device = device_of(target);
  if (!target_device) return unexpected(io_error("cannot read", target, errno));
  const fs::path temp = temp_folder(options);
  fs::path base;
  // A rename cannot cross file systems, so the working folder must share the target's device. An
  // unreadable temporary folder gives nothing, which never equals the target's device, so the
  // target's parent is tried next.
  if (device_of(temp) == target_device) {
    base = temp;
  } else if (device_of(target.parent_path()) == target_device) {
    base = target.parent_path();
  } else {
    return unexpected(UpdateError::not_on_same_mount());
  }

  // 3: what an interrupted installation left goes first; then this one's private folder.
  const UniqueFd base_fd = open_folder(base);
  if (!base_fd) return unexpected(io_error("cannot open", base, errno));
  const UniqueFd parent_fd = open_folder(target.parent_path());
  if (!parent_fd) return unexpected(io_error("cannot open", target.parent_path(), errno));
  remove_stale_work_dirs(base_fd.get());
  auto work = WorkDir::create(base_fd.get());
  if (!work) return unexpected(io_error("cannot create a folder in", base, work.error()));
  const fs::path staging = base / work->name() / kWorkNewName;

  // 4-5: unpack; the new folder becomes the bundle's root folder; then all of it to disk.
  if (mkdirat(work->fd(), kWorkNewName, 0700) != 0) return unexpected(io_error("cannot create", staging, errno));
  const UniqueFd new_fd(openat(work->fd(), kWorkNewName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!new_fd) return unexpected(io_error("cannot open", staging, errno));
  if (auto unpacked = unpack_package_at(package, new_fd.get(), staging, options.max_unpacked_bytes,
                                        options.max_entries);
      !unpacked) {
    return unpacked;
  }
  if (fchmod(new_fd.get(), 0755) != 0) return unexpected(io_error("cannot set the mode of", staging, errno));
  if (options.flush) {
    if (const int flushed = flush_file_system(new_fd.get()); flushed != 0) {
      return unexpected(io_error("cannot write to disk", staging, flushed));
    }
  }

  // 6-8: the atomic swap, else a move through the old bundle's place; the administrator's
  // installation when the file system says this user may not.
  const std::string target_name = target.filename().string();
  // OldMovedAway means the old bundle sits in the working folder and the new one is not in place,
  // so it is moved somewhere findable. A Failed swap with EACCES or EPERM hands the whole
  // installation to the administrator's path, which unpacks the package again.
  const SwapResult swapped =
      swap_into_place(work->fd(), kWorkNewName, kWorkOldName, parent_fd.get(), target_name.c_str(), options.exchange);
  if (swapped.end == SwapEnd::OldMovedAway) {
    return unexpected(recover_previous_app(target, parent_fd.get(), base, *work,
                                           options.home_folder.empty() ? default_home_folder() : options.home_folder));
  }
  if (swapped.end == SwapEnd::Failed) {
    if (is_permission_error(swapped.error)) return install_as_administrator(offer, package, target, options);
    return unexpected(io_error("cannot move the new bundle to", target, swapped.error));
  }

  // 9: the desktop's caches notice the change by the folder's time.
  utimensat(parent_fd.get(), target_name.c_str(), nullptr, 0);
  return {};
}

}  // namespace larkspire::update
