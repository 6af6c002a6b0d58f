#include "update/install/system_install.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Acts with the caller's rights (effective ids only; the saved ids stay root's) for the life
// of the object. Root's rights come back at the end, or the program stops.
class CallerRights {
 public:
  explicit CallerRights(const std::optional<CallerIds>& caller) {
    if (!caller || caller->uid == 0 || geteuid() != 0) return;
    switched_ = true;
    if (setgroups(caller->groups.size(), caller->groups.data()) != 0 || setresgid(-1, caller->gid, -1) != 0 ||
        setresuid(-1, caller->uid, -1) != 0) {
      failed_ = true;
    }
  }
  ~CallerRights() {
    if (switched_ && (setresuid(-1, 0, -1) != 0 || setresgid(-1, 0, -1) != 0 || setgroups(0, nullptr) != 0)) {
      std::abort();
    }
  }
  CallerRights(const CallerRights&) = delete;
  CallerRights& operator=(const CallerRights&) = delete;
  bool failed() const { return failed_; }

 private:
  bool switched_ = false;
  bool failed_ = false;
};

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

// The signature file, before the package is read: made with the built-in key (its key id and
// the signature over the trusted comment) for a version newer than the installed one.
// The verifier for the package and the signed version.
Result<std::pair<PackageVerifier, std::string>, Refused> check_signature_file(const std::string& signature,
                                                                             const SystemInstallRequest& request) {
  auto verifier = PackageVerifier::create(encode_base64(signature), request.pubkey);
  if (!verifier) return unexpected(Refused{verifier.error().display()});
  if (auto global = verifier->check_trusted_comment(); !global) return unexpected(Refused{global.error().display()});
  const auto signed_version = signed_version_of(verifier->trusted_comment());
  if (!signed_version) return unexpected(Refused{UpdateError::signed_version_missing().display()});
  std::string signed_text(*signed_version);
  std::string_view version_text = signed_text;
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  const auto version = parse_semver(version_text);
  const auto installed = parse_semver(request.installed_version);
  if (!version || !installed) return unexpected(Refused{"the signed version " + signed_text + " is not valid"});
  if (compare_precedence(*version, *installed) != std::strong_ordering::greater) {
    return unexpected(Refused{"the package's version " + version->to_string() +
                              " is not newer than the installed version " + installed->to_string()});
  }
  return std::pair<PackageVerifier, std::string>(std::move(*verifier), std::move(signed_text));
}

// Whether the file system of `folder` keeps the margin free after `bytes` more.
std::optional<Refused> check_free_space(int folder, std::uint64_t bytes, const fs::path& shown) {
  struct statvfs info {};
  if (fstatvfs(folder, &info) != 0) return Refused{"cannot read the free space of " + quoted(shown) + ": " + os_text(errno)};
  const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (available < bytes || available - bytes < kMinFreeSpaceAfterPackage) {
    return Refused{"not enough free space in " + quoted(shown) + " for the package (" + std::to_string(bytes) +
                   " bytes, and " + std::to_string(kMinFreeSpaceAfterPackage >> 20) + " MiB must stay free)"};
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

  // 2: the package and its signature, opened with the caller's rights and without links.
  std::uint64_t package_size = 0;
  std::uint64_t signature_size = 0;
  const fs::path signature_path = request.package.string() + ".minisig";
  Result<UniqueFd, Refused> package_fd = unexpected(Refused{});
  Result<UniqueFd, Refused> signature_fd = unexpected(Refused{});
  {
    const CallerRights as_caller(request.caller);
    if (as_caller.failed()) return failed("cannot take the rights of the user who asked");
    package_fd = open_user_file(request.package, request.max_package_bytes, package_size);
    if (package_fd) signature_fd = open_user_file(signature_path, kMaxSignatureBytes, signature_size);
  }
  if (!package_fd) return failed(package_fd.error().text);
  if (!signature_fd) return failed(signature_fd.error().text);
  std::string signature(signature_size, '\0');
  if (signature_size > 0 && read(signature_fd->get(), signature.data(), signature.size()) !=
                                static_cast<ssize_t>(signature_size)) {
    return failed("cannot read " + quoted(signature_path));
  }

  // 3: the signature file made with the built-in key for a newer version, before anything is copied.
  auto checked = check_signature_file(signature, request);
  if (!checked) return failed(checked.error().text);
  auto& [verifier, signed_version] = *checked;

  // 4: the copy into a folder of root's, when the file system keeps its margin, then the package's signature.
  if (auto refused = check_free_space(parent->get(), package_size, target.parent_path())) return failed(refused->text);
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
  if (auto verified = verifier.verify(package.bytes(), signed_version, true); !verified) {
    return failed(verified.error().display());
  }

  // 5: unpack, then write all of it to disk before the swap.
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

  // 6: the swap, else the move fallback, else the restore.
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

namespace {

// pkexec names the user who asked in PKEXEC_UID (it sets the variable itself and keeps none of
// the caller's environment); without it, the real user. Nothing for root.
Result<std::optional<CallerIds>, std::string> caller_ids() {
  CallerIds caller;
  caller.uid = getuid();
  if (const char* text = std::getenv("PKEXEC_UID"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0xfffffffeUL) return unexpected(std::string("PKEXEC_UID is not a user id"));
    caller.uid = static_cast<uid_t>(value);
  }
  if (caller.uid == 0) return std::optional<CallerIds>();
  // A user without an account entry gets the overflow group and no others.
  caller.gid = 65534;
  if (const passwd* account = getpwuid(caller.uid)) {
    caller.gid = account->pw_gid;
    int count = 64;
    caller.groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(account->pw_name, account->pw_gid, caller.groups.data(), &count) < 0) {
      caller.groups.resize(static_cast<std::size_t>(count));
      getgrouplist(account->pw_name, account->pw_gid, caller.groups.data(), &count);
    }
    caller.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  }
  return std::optional<CallerIds>(std::move(caller));
}

}  // namespace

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
  auto caller = caller_ids();
  if (!caller) return report(failed(caller.error()), 1);
  request.caller = *caller;
  const std::string line = install_for_all_users(request);
  return report(line, line == kReportInstalled ? 0 : 1);
}

}  // namespace larkspire::update
