/*
 * Tests the descriptor-based folder and file helpers for downloads on a real file system. They
 * cover making work folders, opening a private folder by name under a parent descriptor, removing
 * a work folder, and moving a finished file out without replacing anything. TempFolder gives each
 * case its own mkdtemp folder plus an open descriptor to it, which the helpers take in place of
 * paths. Results are then checked through paths with lstat, stat, fstat and file contents. Cases
 * that need root or a second file system skip themselves.
 */
#include "shell/page/download_files.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

namespace fs = std::filesystem;

// A fresh folder under `base`, removed with everything in it.
class TempFolder {
 public:
  // mkdtemp writes the created name into pattern's own buffer. If it fails, path_ is left empty
  // and so is the folder every later check looks at.
  explicit TempFolder(const fs::path& base = fs::temp_directory_path()) {
    std::string pattern = (base / "larkspire-download-files-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    // O_DIRECTORY makes the open fail unless the path is a folder, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    fd_ = UniqueFd(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ~TempFolder() {
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  fs::path path_;
  UniqueFd fd_;
};

// Neither helper reports errors: a missing file reads back as an empty string.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Twenty work folders must all have distinct names. Each must start with kDownloadFolderPrefix
// plus at least ten more bytes, be a real folder under lstat rather than a link, have mode 0700,
// and belong to the effective user.
TEST(DownloadWorkFolders, EachIsPrivateAndUnpredictable) {
  TempFolder cache;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto work = make_download_work_folder(cache.fd());
    ASSERT_TRUE(work) << std::strerror(work.error());
    EXPECT_TRUE(work->name.starts_with(kDownloadFolderPrefix)) << work->name;
    EXPECT_GE(work->name.size(), std::string(kDownloadFolderPrefix).size() + 10);
    struct stat info {};
    ASSERT_EQ(lstat((cache.path() / work->name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    names.insert(work->name);
  }
  EXPECT_EQ(names.size(), 20u);
}

// Something is placed at parent/downloads before open_private_folder runs. A missing name gets
// created, the user's 0777 folder is narrowed to 0700, and a symlink, a plain file or a folder
// owned by uid 4343 is refused.
TEST(PrivateFolders, OnlyARealFolderOfTheUsersIsUsedAndItIsMadePrivate) {
  struct Case {
    const char* what;
    enum { Missing, OwnOpenFolder, LinkToFolder, File, OthersFolder } there;
    bool usable;
  } cases[] = {
      {"a missing folder is made", Case::Missing, true},
      {"the user's folder open to others is closed", Case::OwnOpenFolder, true},
      {"a link to a folder is never followed", Case::LinkToFolder, false},
      {"a file is no folder", Case::File, false},
      {"another user's folder is not ours", Case::OthersFolder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.there == Case::OthersFolder && geteuid() != 0) continue;  // only root can give a folder away
    TempFolder parent;
    TempFolder elsewhere;
    const fs::path path = parent.path() / "downloads";
    switch (c.there) {
      case Case::Missing: break;
      case Case::OwnOpenFolder:
        fs::create_directory(path);
        chmod(path.c_str(), 0777);
        break;
      case Case::LinkToFolder: fs::create_directory_symlink(elsewhere.path(), path); break;
      case Case::File: write_file(path, ""); break;
      case Case::OthersFolder:
        fs::create_directory(path);
        // Giving the folder to another uid needs root, which the skip above ensures.
        ASSERT_EQ(chown(path.c_str(), 4343, 4343), 0);
        break;
    }
    const auto folder = open_private_folder(parent.fd(), "downloads");
    EXPECT_EQ(static_cast<bool>(folder), c.usable);
    if (c.usable) {
      struct stat info {};
      ASSERT_EQ(lstat(path.c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      // The descriptor is the folder at the name.
      struct stat opened {};
      // Equal inode numbers show the returned descriptor is the folder now at that name, not a
      // different one.
      ASSERT_EQ(fstat(folder->get(), &opened), 0);
      EXPECT_EQ(opened.st_ino, info.st_ino);
    }
    // This check runs in every case: elsewhere was made 0700 by mkdtemp and must still have
    // exactly that mode.
    struct stat target {};
    ASSERT_EQ(stat(elsewhere.path().c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 0777, 0700u) << "the link's target was changed";
  }
}

// The work folder holds a partial file and a symlink to a file outside it. Removal must delete the
// folder and the link itself while the link's target keeps its content.
TEST(DownloadWorkFolders, RemovalTakesLinksButNeverWhatTheyPointTo) {
  TempFolder downloads;
  TempFolder elsewhere;
  write_file(elsewhere.path() / "keep.txt", "keep");
  auto work = make_download_work_folder(downloads.fd());
  ASSERT_TRUE(work);
  write_file(downloads.path() / work->name / "part.txt", "half");
  fs::create_symlink(elsewhere.path() / "keep.txt", downloads.path() / work->name / "link");
  remove_download_work_folder(*work);
  EXPECT_FALSE(fs::exists(downloads.path() / work->name));
  EXPECT_EQ(read_file(elsewhere.path() / "keep.txt"), "keep");
}

// A taken target name, even one taken by a symlink, must give EEXIST, keep the download in the
// work folder and leave the link's target unwritten. /dev/shm is used as the second file system
// when it is a separate device.
TEST(MovingADownloadOut, NeverReplacesAndCrossesFileSystems) {
  struct Case {
    const char* what;
    bool other_file_system;
    enum { Free, FileThere, LinkThere } target;
    int expected;
  } cases[] = {
      {"a free name", false, Case::Free, 0},
      {"a name taken by a file", false, Case::FileThere, EEXIST},
      {"a name taken by a link", false, Case::LinkThere, EEXIST},
      {"a free name on another file system", true, Case::Free, 0},
      {"a taken name on another file system", true, Case::FileThere, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder work;
    // Without /dev/shm the target falls back to the temp folder, and the device check below then
    // skips the cross-file-system rows.
    const bool shm = c.other_file_system && fs::is_directory("/dev/shm");
    TempFolder target(shm ? fs::path("/dev/shm") : fs::temp_directory_path());
    struct stat a {}, b {};
    stat(work.path().c_str(), &a);
    stat(target.path().c_str(), &b);
    if (c.other_file_system && a.st_dev == b.st_dev) continue;  // no second file system here
    // victim holds the file that a LinkThere target points to. Its content is checked after every
    // move.
    TempFolder victim;
    write_file(victim.path() / "secret", "secret");
    write_file(work.path() / "report.pdf", "the download");
    if (c.target == Case::FileThere) write_file(target.path() / "report.pdf", "older");
    if (c.target == Case::LinkThere) fs::create_symlink(victim.path() / "secret", target.path() / "report.pdf");

    // The helper returns 0 or an errno value directly instead of setting errno.
    EXPECT_EQ(move_download_out(work.fd(), "report.pdf", target.fd(), "report.pdf"), c.expected);
    EXPECT_EQ(read_file(victim.path() / "secret"), "secret");
    if (c.expected == 0) {
      EXPECT_EQ(read_file(target.path() / "report.pdf"), "the download");
      EXPECT_FALSE(fs::exists(work.path() / "report.pdf"));
    } else {
      EXPECT_EQ(read_file(work.path() / "report.pdf"), "the download");
      if (c.target == Case::FileThere) {
        EXPECT_EQ(read_file(target.path() / "report.pdf"), "older");
      }
    }
  }
}

// A copy across file systems that fails partway must return EFBIG and leave no file at the target
// name, while the source stays whole.
TEST(MovingADownloadOut, ACopyThatFailsHalfwayLeavesNoHalfFile) {
  TempFolder work;
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system here";
  TempFolder target("/dev/shm");
  struct stat a {}, b {};
  stat(work.path().c_str(), &a);
  stat(target.path().c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system here";
  // At 256 KiB the body is four times the 64 KiB limit set below, so the copy must fail midway.
  const std::string body(256 * 1024, 'd');
  write_file(work.path() / "big.bin", body);

  // The copy may write only its first 64 KiB: writes past that fail (EFBIG), as on a full disk.
  rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE returns EFBIG instead of ending the test
  // process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = before;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const int moved = move_download_out(work.fd(), "big.bin", target.fd(), "big.bin");
  // The limit and the old handler are restored right after the move, so later file writes in the
  // process are not capped.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(moved, EFBIG);
  EXPECT_FALSE(fs::exists(target.path() / "big.bin"));
  EXPECT_EQ(read_file(work.path() / "big.bin"), body);  // the shell's clean-up takes it with its folder
}

}  // namespace
}  // namespace larkspire::shell
