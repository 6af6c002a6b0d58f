#include "update/install/system_install.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "update/verify/base64.h"
#include "update/check/semver.h"
#include "update/verify/signature.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageCopy = "package";
constexpr std::uint64_t kMaxSignatureBytes = 4096;

struct Refused {
  std::string text;
};

std::string os_text(int error) { return std::strerror(error); }

std::string quoted(const fs::path& path) { return std::string("`").append(path.string()).append("`"); }

// Only root may change what is opened at `fd`: owned by root, and not writable by the group
// or others, unless it is a sticky folder (where nobody renames what root owns).
std::optional<Refused> check_root_only(int fd, const fs::path& shown, bool allow_sticky) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Refused{"cannot read " + quoted(shown) + ": " + os_text(errno)};
  if (info.st_uid != 0) return Refused{quoted(shown) + " is not owned by root"};
  const bool sticky = allow_sticky && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) {
    return Refused{quoted(shown) + " may be changed by other users than root"};
  }
  return std::nullopt;
}

// Opens a folder from "/" one component at a time, never through a link, checking that
// only root can change each of them.
Result<UniqueFd, Refused> open_root_only_folder(const fs::path& path) {
  UniqueFd fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return unexpected(Refused{"cannot open /: " + os_text(errno)});
  if (auto refused = check_root_only(fd.get(), "/", true)) return unexpected(*refused);
  fs::path walked = "/";
  for (const auto& component : path.relative_path()) {
    walked /= component;
    UniqueFd next(openat(fd.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ELOOP || errno == ENOTDIR) return unexpected(Refused{quoted(walked) + " is not a folder"});
      return unexpected(Refused{"cannot open " + quoted(walked) + ": " + os_text(errno)});
    }
    if (auto refused = check_root_only(next.get(), walked, true)) return unexpected(*refused);
    fd = std::move(next);
  }
  return fd;
}

// A file the user named, opened without following any link on the way and without blocking
// on a FIFO; it must be a regular file of at most `max_bytes`.
Result<UniqueFd, Refused> open_user_file(const fs::path& path, std::uint64_t max_bytes, std::uint64_t& size) {
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!fd && errno == ENOSYS) fd.reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return unexpected(Refused{"cannot open " + quoted(path) + " without following links: " + os_text(errno)});
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return unexpected(Refused{quoted(path) + " is not a regular file"});
  }
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return unexpected(Refused{quoted(path) + " is larger than " + std::to_string(max_bytes) + " bytes"});
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

// Copies `size` bytes of `from` into a new file `name` of `dir_fd`.
int copy_file(int from, std::uint64_t size, int dir_fd, const char* name) {
  const UniqueFd to(openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return errno;
  std::vector<char> buffer(1 << 20);
  std::uint64_t copied = 0;
  while (copied < size) {
    const ssize_t got = read(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - copied));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;  // the file shrank under us
    for (ssize_t written = 0; written < got;) {
      const ssize_t done = write(to.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return done < 0 ? errno : EIO;
      written += done;
    }
    copied += static_cast<std::uint64_t>(got);
  }
  return 0;
}

class Mapping {
 public:
  Mapping(int fd, std::size_t size) : size_(size) {
    if (size_ == 0) return;
    void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(data);
  }
  ~Mapping() {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return data_ != nullptr || size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, data_ == nullptr ? 0 : size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

std::string failed(std::string_view text) { return std::string(kReportFailed) + std::string(text); }

// The signature's version, when the signature is good and names one newer than the installed.
std::optional<Refused> verify(std::span<const std::uint8_t> package, const std::string& signature,
                              const SystemInstallRequest& request) {
  const std::string signature_text = encode_base64(signature);
  auto parsed = parse_signature(signature_text);
  if (!parsed) return Refused{parsed.error().display()};
  const auto signed_version = signed_version_of(parsed->trusted_comment);
  if (!signed_version) return Refused{UpdateError::signed_version_missing().display()};
  // The signed version stands for the announced one: the check is then the signatures alone.
  if (auto verified = verify_package(package, signature_text, request.pubkey, *signed_version, true); !verified) {
    return Refused{verified.error().display()};
  }
  std::string_view version_text = *signed_version;
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  const auto version = parse_semver(version_text);
  const auto installed = parse_semver(request.installed_version);
  if (!version || !installed) return Refused{"the signed version " + std::string(*signed_version) + " is not valid"};
  if (compare_precedence(*version, *installed) != std::strong_ordering::greater) {
    return Refused{"the package's version " + version->to_string() + " is not newer than the installed version " +
                   installed->to_string()};
  }
  return std::nullopt;
}

}  // namespace

std::string install_for_all_users(const SystemInstallRequest& request) {
  const fs::path target = request.target;
  if (!target.is_absolute() || !request.package.is_absolute() || target != target.lexically_normal() ||
      !target.has_filename() || target.parent_path() == target) {
    return failed("the package and the target must be absolute paths");
  }
  // 1: the target's folder and the target, changeable by root alone.
  auto parent = open_root_only_folder(target.parent_path());
  if (!parent) return failed(parent.error().text);
  const std::string target_name = target.filename().string();
  const UniqueFd target_fd(openat(parent->get(), target_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target_fd) return failed(quoted(target) + " is not a folder: " + os_text(errno));
  if (auto refused = check_root_only(target_fd.get(), target, false)) return failed(refused->text);
  if (request.installer_identity) {
    // The program that runs is the installed AppDir's own, not a copy from anywhere else.
    UniqueFd folder(openat(target_fd.get(), "usr", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder) folder.reset(openat(folder.get(), "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd program(folder ? openat(folder.get(), std::string(kSystemInstallerName).c_str(),
                                           O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                  : -1);
    struct stat info {};
    if (!program || fstat(program.get(), &info) != 0 ||
        std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino) != *request.installer_identity) {
      return failed("this program is not the installed app's " + std::string(kSystemInstallerPlace));
    }
    for (const int fd : {folder.get(), program.get()}) {
      if (auto refused = check_root_only(fd, target / kSystemInstallerPlace, false)) return failed(refused->text);
    }
  }

  // 2: the package and its signature, opened without links, copied into a folder of root's.
  std::uint64_t package_size = 0;
  std::uint64_t signature_size = 0;
  auto package_fd = open_user_file(request.package, request.max_package_bytes, package_size);
  if (!package_fd) return failed(package_fd.error().text);
  const fs::path signature_path = request.package.string() + ".minisig";
  auto signature_fd = open_user_file(signature_path, kMaxSignatureBytes, signature_size);
  if (!signature_fd) return failed(signature_fd.error().text);
  std::string signature(signature_size, '\0');
  if (signature_size > 0 && read(signature_fd->get(), signature.data(), signature.size()) !=
                                static_cast<ssize_t>(signature_size)) {
    return failed("cannot read " + quoted(signature_path));
  }
  remove_stale_work_dirs(parent->get());
  auto work = WorkDir::create(parent->get());
  if (!work) return failed("cannot create a folder in " + quoted(target.parent_path()) + ": " + os_text(work.error()));
  const fs::path work_path = target.parent_path() / work->name();
  if (const int copied = copy_file(package_fd->get(), package_size, work->fd(), kPackageCopy); copied != 0) {
    return failed("cannot copy " + quoted(request.package) + ": " + os_text(copied));
  }
  const UniqueFd copy(openat(work->fd(), kPackageCopy, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const Mapping package(copy.get(), package_size);
  if (!copy || !package.ok()) return failed("cannot read " + quoted(work_path / kPackageCopy));

  // 3: the signature with the built-in key, and a version newer than the installed one.
  if (auto refused = verify(package.bytes(), signature, request)) return failed(refused->text);

  // 4: unpack, then write all of it to disk before the swap.
  if (mkdirat(work->fd(), kWorkNewName, 0700) != 0) return failed("cannot create " + quoted(work_path / kWorkNewName));
  const UniqueFd new_fd(openat(work->fd(), kWorkNewName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!new_fd) return failed("cannot open " + quoted(work_path / kWorkNewName));
  if (auto unpacked = unpack_package_at(package.bytes(), new_fd.get(), work_path / kWorkNewName,
                                        request.max_unpacked_bytes, request.max_entries);
      !unpacked) {
    return failed(unpacked.error().display());
  }
  if (fchmod(new_fd.get(), 0755) != 0) return failed("cannot set the mode of " + quoted(work_path / kWorkNewName));
  if (const int flushed = flush_file_system(new_fd.get()); flushed != 0) {
    return failed("cannot write the new app to disk: " + os_text(flushed));
  }

  // 5: the swap, else the move fallback, else the restore.
  const SwapResult swapped =
      swap_into_place(work->fd(), kWorkNewName, kWorkOldName, parent->get(), target_name.c_str(), request.exchange);
  if (swapped.end == SwapEnd::Failed) return failed("cannot move the new app into place: " + os_text(swapped.error));
  if (swapped.end == SwapEnd::OldMovedAway) {
    const std::string previous = previous_version_name(target);
    if (renameat2(work->fd(), kWorkOldName, parent->get(), previous.c_str(), RENAME_NOREPLACE) == 0) {
      return std::string(kReportPreviousLeft) + (target.parent_path() / previous).string();
    }
    work->keep();
    return std::string(kReportPreviousLeft) + (work_path / kWorkOldName).string();
  }
  utimensat(parent->get(), target_name.c_str(), nullptr, 0);
  return std::string(kReportInstalled);
}

int system_install_main(int argc, char** argv, std::string_view pubkey, std::string_view installed_version) {
  const auto report = [](const std::string& line, int status) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return status;
  };
  if (argc != 3) {
    std::fputs("usage: larkspire-system-install PACKAGE TARGET (as root, through pkexec)\n", stderr);
    return report(failed("wrong arguments"), 2);
  }
  if (geteuid() != 0) return report(failed("the installation for all users must run as root"), 1);
  // Everything made here is root's, group included; nothing is writable by others.
  umask(022);
  if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0) return report(failed("cannot take root's group"), 1);

  // The target is the AppDir that holds this program; the argument must name that folder.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  struct stat self_info {}, named {}, derived {};
  const fs::path target = self.parent_path().parent_path().parent_path();
  if (error || self.filename() != kSystemInstallerName || stat("/proc/self/exe", &self_info) != 0 ||
      stat(argv[2], &named) != 0 || stat(target.c_str(), &derived) != 0 || named.st_dev != derived.st_dev ||
      named.st_ino != derived.st_ino) {
    return report(failed("the target is not the app that holds this program"), 1);
  }
  SystemInstallRequest request;
  request.package = argv[1];
  request.target = target;
  request.pubkey = pubkey;
  request.installed_version = installed_version;
  request.installer_identity = std::pair<std::uint64_t, std::uint64_t>(self_info.st_dev, self_info.st_ino);
  const std::string line = install_for_all_users(request);
  return report(line, line == kReportInstalled ? 0 : 1);
}

}  // namespace larkspire::update
