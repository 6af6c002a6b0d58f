// Bundle installation: unpacking (hostile archives included), the base folder, the swap,
// its fallbacks, the privileged path, the restore, and the clean-up of leftovers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package_builder.h"
#include "test_support.h"
#include "update/verify/base64.h"
#include "update/install/install.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;
using testing::build_package;
using testing::ItemType;
using testing::PackageFormat;
using testing::PackageItem;
using testing::snapshot;
using testing::TempDir;

// A bundle as the release tooling packs it: folder, executable, symlink, hard link, a
// read-only folder, a set-user-id bit that must not survive.
std::vector<PackageItem> release_items(std::string_view top = "Larkspire.AppDir", std::string_view version = "2") {
  // The notes file comes before its 0555 folder entry, and `usr/share` has no entry at all, so
  // unpacking must create missing parents and still write into a folder that ends up read-only.
  const std::string t(top);
  return {
      {t, ItemType::Directory, "", 0755},
      {t + "/AppRun", ItemType::Symlink, "usr/bin/larkspire-portal"},
      {t + "/usr", ItemType::Directory, "", 0755},
      {t + "/usr/bin", ItemType::Directory, "", 0755, 1'600'000'000},
      {t + "/usr/bin/larkspire-portal", ItemType::File, "#!/bin/sh\necho " + std::string(version) + "\n", 04755},
      {t + "/usr/bin/larkspire-exchange", ItemType::Hardlink, t + "/usr/bin/larkspire-portal"},
      {t + "/usr/share/doc/notes.txt", ItemType::File, "version " + std::string(version), 0444},
      {t + "/usr/share/doc", ItemType::Directory, "", 0555},
  };
}

// Where one installation runs: the installed bundle, the temporary folder, and a sentinel
// folder beside them that no archive may reach.
struct Installation {
  // Declared first because the paths below are built from it, and members are initialised in
  // declaration order.
  TempDir dir;
  fs::path target = dir / "Larkspire.AppDir";
  fs::path temp = dir / "tmp";
  fs::path sentinel = dir / "sentinel";
  testing::Tree installed;

  Installation() {
    fs::create_directories(target / "usr/bin");
    testing::write_file(target / "usr/bin/larkspire-portal", "old version");
    // The privileged path runs this file of the installed bundle, not one from the package.
    testing::write_file(target / "usr/bin/larkspire-system-install", "the privileged installer");
    testing::write_file(target / "old-only.txt", "only in the old bundle");
    fs::create_directories(temp);
    fs::create_directories(sentinel);
    testing::write_file(sentinel / "file", "sentinel");
    // The baseline against which the tests check that a refused installation changed nothing.
    installed = snapshot(target);
  }

  UpdateOffer offer() const {
    // Only the target is set; the signature stays empty, which the privileged tests rely on.
    UpdateOffer offer;
    offer.install_target = target;
    return offer;
  }
  InstallOptions options() const {
    InstallOptions options;
    options.temp_folder = temp;
    options.home_folder = dir / "home";
    return options;
  }
  bool temp_is_empty() const { return fs::is_empty(temp); }
  // Leftovers of an installation next to the target (the other base folder).
  std::vector<std::string> stray_dirs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".larkspire-update-")) names.push_back(name);
    }
    return names;
  }
};

TEST(InstallBundle, ReplacesTheBundleWithTheUnpackedPackageInEveryTarFormat) {
  for (const auto format : {PackageFormat::Pax, PackageFormat::Ustar, PackageFormat::Gnu}) {
    Installation setup;
    // The package's top folder has another name: the installed bundle keeps its own.
    const auto package = build_package(release_items("Larkspire-0.2.0.AppDir"), format);
    const auto installed = install_bundle(setup.offer(), package, setup.options());
    ASSERT_TRUE(installed) << installed.error().display();

    const auto tree = snapshot(setup.target);
    EXPECT_FALSE(tree.contains("old-only.txt"));
    // A symlink's mode is 0777 in the snapshot, and its contents are the link text.
    EXPECT_EQ(tree.at("AppRun"), (testing::TreeEntry{'l', 0777, "usr/bin/larkspire-portal"}));
    // Permission bits kept, set-user-id dropped.
    EXPECT_EQ(tree.at("usr/bin/larkspire-portal"), (testing::TreeEntry{'f', 0755, "#!/bin/sh\necho 2\n"}));
    EXPECT_EQ(tree.at("usr/share/doc"), (testing::TreeEntry{'d', 0555, ""}));
    EXPECT_EQ(tree.at("usr/share/doc/notes.txt"), (testing::TreeEntry{'f', 0444, "version 2"}));
    // Link counts and times are not in the snapshot, so they are read with stat directly.
    struct stat portal {}, exchange {}, bin {}, root {};
    stat((setup.target / "usr/bin/larkspire-portal").c_str(), &portal);
    stat((setup.target / "usr/bin/larkspire-exchange").c_str(), &exchange);
    stat((setup.target / "usr/bin").c_str(), &bin);
    stat(setup.target.c_str(), &root);
    EXPECT_EQ(portal.st_ino, exchange.st_ino);  // the hard link is one file
    EXPECT_EQ(portal.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(bin.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(root.st_mode & 07777, 0755u);
    EXPECT_GT(root.st_mtim.tv_sec, 1'700'000'000);  // touched after the swap
    EXPECT_TRUE(setup.temp_is_empty());
  }
}

struct HostileCase {
  std::string name;
  std::vector<std::uint8_t> package;
  // `find("")` returns 0, so for an empty `error_part` only the non-empty check below constrains
  // the text.
  std::string error_part;  // empty: the archive reader's own text
};

// Every case aims at `sentinel`, a folder beside the installation.
std::vector<HostileCase> hostile_cases(const fs::path& sentinel_folder) {
  const std::string sentinel = sentinel_folder.string();
  // Every case but three builds through this lambda, with the default format and compression.
  const auto with = [](std::vector<PackageItem> items) { return build_package(items); };
  auto truncated = build_package(release_items());
  // Half of the gzip bytes cut the stream mid-way.
  truncated.resize(truncated.size() / 2);
  std::vector<PackageItem> many;
  // 40 entries against the bound of 32 set by the test below.
  for (int i = 0; i < 40; ++i) many.push_back({"B/f" + std::to_string(i), ItemType::File, "x"});
  return {
      {"dot-dot", with({{"B/usr", ItemType::Directory}, {"B/usr/../../../sentinel/planted", ItemType::File, "x"}}),
       "refused archive entry `B/usr/../../../sentinel/planted`"},
      {"absolute path", with({{"B/usr", ItemType::Directory}, {sentinel + "/planted", ItemType::File, "x"}}),
       "refused archive entry"},
      {"write through a symlink of the same archive",
       with({{"B/link", ItemType::Symlink, sentinel}, {"B/link/planted", ItemType::File, "x"}}),
       "passes through a symbolic link"},
      {"hard link to a file outside",
       with({{"B/usr", ItemType::Directory}, {"B/usr/passwd", ItemType::Hardlink, sentinel + "/file"}}),
       "hard link points outside"},
      {"hard link climbing out",
       with({{"B/usr", ItemType::Directory}, {"B/usr/passwd", ItemType::Hardlink, "B/../sentinel/file"}}),
       "hard link points outside"},
      {"hard link through a symlink",
       with({{"B/link", ItemType::Symlink, sentinel}, {"B/passwd", ItemType::Hardlink, "B/link/file"}}),
       "hard link points outside"},
      {"device node", with({{"B/usr", ItemType::Directory}, {"B/usr/null", ItemType::CharDevice}}),
       "device nodes, FIFOs and sockets are not unpacked"},
      {"fifo", with({{"B/usr", ItemType::Directory}, {"B/usr/pipe", ItemType::Fifo}}),
       "device nodes, FIFOs and sockets are not unpacked"},
      {"truncated gzip stream", truncated, ""},
      {"plain tar, not gzip", build_package(release_items(), PackageFormat::Pax, false),
       "the package is not a gzip-compressed tar archive"},
      {"not an archive", testing::to_bytes("this is not a package at all, just some text"), ""},
      {"no files (a gzip of zero blocks)", build_package({}), "the package holds no files"},
      {"more bytes than the bound (8 MiB of zeros, 1 MiB allowed)",
       with({{"B/usr", ItemType::Directory},
             {"B/usr/small", ItemType::File, "x"},
             {"B/usr/zeros", ItemType::File, "", 0644, 1'700'000'000, 8 << 20}}),
       "the package unpacks to more than 1048576 bytes"},
      {"more entries than the bound", with(many), "the package holds more than 32 entries"},
  };
}

TEST(InstallBundle, RefusesHostileAndBrokenPackagesAndLeavesEverythingAsItWas) {
  // The cases are built once only to count them. Each round then rebuilds them with its own
  // Installation's sentinel path, because each TempDir has a different path.
  const std::size_t count = hostile_cases("/").size();
  for (std::size_t i = 0; i < count; ++i) {
    Installation setup;
    const HostileCase c = hostile_cases(setup.sentinel)[i];
    SCOPED_TRACE(c.name);
    InstallOptions options = setup.options();
    // 1 << 20 is 1 048 576, the number in the byte-bound case's message; the entry bound of 32
    // matches the many-files case.
    options.max_unpacked_bytes = 1 << 20;
    options.max_entries = 32;
    const auto sentinel_before = snapshot(setup.sentinel);
    const auto installed = install_bundle(setup.offer(), c.package, options);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().display().find(c.error_part), std::string::npos) << installed.error().display();
    EXPECT_FALSE(installed.error().display().empty());
    // Target, sentinel, temporary folder and the folder beside the target are all checked after a
    // refusal.
    EXPECT_EQ(snapshot(setup.target), setup.installed);
    EXPECT_EQ(snapshot(setup.sentinel), sentinel_before);
    EXPECT_TRUE(setup.temp_is_empty());
    EXPECT_TRUE(setup.stray_dirs().empty());
  }
}

// The exchange seam that records where the new tree was made and swaps for real.
struct RecordingExchange {
  // Filled inside the lambda, so after `install_bundle` returns it still tells where the new tree
  // was.
  std::shared_ptr<fs::path> staging = std::make_shared<fs::path>();
  int answer = 0;  // 0: swap for real; otherwise fail with this errno
  int calls = 0;
  ExchangeCall seam() {
    // The lambda captures `this`, so this object must outlive every use of the options it was put
    // into.
    return [this](int from_dir, const char* from, int to_dir, const char* to) {
      ++calls;
      *staging = fs::read_symlink("/proc/self/fd/" + std::to_string(from_dir)) / from;
      // A non-zero `answer` fails the swap before anything moves, standing in for a kernel without
      // exchange support (EINVAL) or a denied target (EACCES, EPERM).
      if (answer != 0) return answer;
      // RENAME_EXCHANGE swaps both names in one step. The result is 0 or the errno the installer
      // then acts on.
      return renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
    };
  }
};

TEST(InstallBundle, MakesItsDirectoriesOnTheTargetsDevice) {
  struct Case {
    const char* name;
    std::uint64_t temp_device;
    std::uint64_t parent_device;
    const char* base;  // "temp", "parent" or nullptr (refused)
  };
  const Case cases[] = {
      {"temporary folder on the same device", 1, 1, "temp"},
      {"temporary folder elsewhere, target's parent on the device", 2, 1, "parent"},
      {"neither", 2, 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation setup;
    InstallOptions options = setup.options();
    // Fake device numbers: the target is always on device 1, and any path not listed has no
    // device.
    options.device_of = [&](const fs::path& path) -> std::optional<std::uint64_t> {
      if (path == setup.target) return 1;
      if (path == setup.temp) return c.temp_device;
      if (path == setup.target.parent_path()) return c.parent_device;
      return std::nullopt;
    };
    RecordingExchange exchange;
    options.exchange = exchange.seam();
    const auto installed = install_bundle(setup.offer(), build_package(release_items()), options);
    if (c.base == nullptr) {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().display(), "temp directory is not on the same mount point as the app");
      EXPECT_EQ(snapshot(setup.target), setup.installed);
      continue;
    }
    ASSERT_TRUE(installed) << installed.error().display();
    // A private folder of this installation, the new tree inside it.
    const fs::path work = exchange.staging->parent_path();
    // With device 2 for the temporary folder and 1 for the parent, the parent (the test's folder)
    // is the base.
    EXPECT_EQ(work.parent_path(), std::string(c.base) == "temp" ? setup.temp : setup.dir.path());
    EXPECT_TRUE(work.filename().string().starts_with(".larkspire-update-")) << work;
    EXPECT_EQ(snapshot(setup.target).at("usr/share/doc/notes.txt").contents, "version 2");
    EXPECT_TRUE(setup.temp_is_empty());
    EXPECT_TRUE(setup.stray_dirs().empty());
  }
}

TEST(InstallBundle, ATargetOnAnotherFileSystemUsesItsOwnFolder) {
  // /dev/shm is a tmpfs: a device of its own, unlike the test's temporary folder.
  struct stat shm {}, temp {};
  if (stat("/dev/shm", &shm) != 0 || stat(fs::temp_directory_path().c_str(), &temp) != 0 || shm.st_dev == temp.st_dev) {
    GTEST_SKIP() << "no tmpfs at /dev/shm on a device of its own";
  }
  char name[] = "/dev/shm/larkspire-install-test-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path dir = name;
  fs::create_directories(dir / "Larkspire.AppDir/usr");
  UpdateOffer offer;
  offer.install_target = dir / "Larkspire.AppDir";
  // Default options: the work folder cannot be in the system temporary folder, which is on another
  // device.
  const auto installed = install_bundle(offer, build_package(release_items()));
  EXPECT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(testing::read_file(dir / "Larkspire.AppDir/usr/share/doc/notes.txt"), "version 2");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // Nothing but the bundle may remain beside it once the installation is done.
  EXPECT_EQ(left, std::vector<std::string>{"Larkspire.AppDir"});
  fs::remove_all(dir);
}

TEST(InstallBundle, WithoutExchangeSupportMovesThroughTheBackupPath) {
  Installation setup;
  InstallOptions options = setup.options();
  RecordingExchange exchange;
  exchange.answer = EINVAL;
  options.exchange = exchange.seam();
  const auto installed = install_bundle(setup.offer(), build_package(release_items()), options);
  ASSERT_TRUE(installed) << installed.error().display();
  // A single call: after EINVAL the installer does not retry the exchange and moves the tree
  // another way.
  EXPECT_EQ(exchange.calls, 1);
  EXPECT_EQ(snapshot(setup.target).at("usr/share/doc/notes.txt").contents, "version 2");
  EXPECT_TRUE(setup.temp_is_empty());
}

// Stands for pkexec: records what it was asked to run and the files named in it, and
// answers with a report, or as a dismissed prompt.
class RecordingRunner final : public PrivilegedRunner {
 public:
  explicit RecordingRunner(std::optional<std::string> report) : report_(std::move(report)) {}
  // A three-word command is read as installer, package, target. The package and its .minisig are
  // read while they exist, because the private folder is gone once `install_bundle` returns.
  Result<std::string, std::string> run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    if (argv.size() == 3) {
      package = testing::read_file(argv[1]);
      signature = testing::read_file(argv[1] + ".minisig");
      struct stat info {};
      stat(fs::path(argv[1]).parent_path().c_str(), &info);
      folder_mode = info.st_mode & 07777;
    }
    // With no report the runner fails like a closed password prompt, which the installer reports
    // without this text.
    if (!report_) return unexpected(std::string("the administrator password prompt was dismissed"));
    return *report_;
  }
  std::vector<std::vector<std::string>> commands;
  std::string package;
  std::string signature;
  mode_t folder_mode = 0;

 private:
  std::optional<std::string> report_;
};

TEST(InstallBundle, ThePrivilegedInstallerGetsOnlyThePackageAndTheTargetAndItsReportIsTheResult) {
  struct Case {
    const char* name;
    std::optional<std::string> report;  // nothing: the prompt is dismissed
    std::string error;                  // empty: success
  };
  const Case cases[] = {
      {"installed", "installed\n", ""},
      {"refused by the installer", "failed: The signature verification failed\n",
       "Failed to move the new app into place: The signature verification failed"},
      {"the old app left elsewhere", "previous-app-left: /opt/Larkspire (previous version).AppDir\n",
       "failed to install the update and to restore the previous app, which was left at "
       "/opt/Larkspire (previous version).AppDir"},
      {"no report", "", "Failed to move the new app into place: the installer gave no report"},
      {"the prompt dismissed", std::nullopt, "Failed to move the new app into place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation setup;
    InstallOptions options = setup.options();
    RecordingExchange exchange;
    // Every case goes through the privileged path because the exchange is denied.
    exchange.answer = EACCES;  // this user may not replace the target
    options.exchange = exchange.seam();
    RecordingRunner runner(c.report);
    options.privileged = &runner;
    UpdateOffer offer = setup.offer();
    // The offer carries the signature in base64; the runner must find the decoded text beside the
    // package.
    offer.signature = encode_base64(std::string_view("untrusted comment: x\nRUQsignature\n"));
    const auto package = build_package(release_items());
    const auto installed = install_bundle(offer, package, options);
    if (c.error.empty()) {
      EXPECT_TRUE(installed) << installed.error().display();
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().display(), c.error);
    }
    ASSERT_EQ(runner.commands.size(), 1u);
    const auto& argv = runner.commands[0];
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], (setup.target / "usr/bin/larkspire-system-install").string());
    // The package lies in a folder directly inside `temp`, which has mode 0700.
    EXPECT_EQ(fs::path(argv[1]).parent_path().parent_path(), setup.temp);
    EXPECT_EQ(argv[2], setup.target.string());
    EXPECT_EQ(runner.package, std::string(package.begin(), package.end()));
    EXPECT_EQ(runner.signature, "untrusted comment: x\nRUQsignature\n");
    EXPECT_EQ(runner.folder_mode, 0700u);
    // The user's process changes nothing in place itself; its private folder is gone.
    EXPECT_EQ(snapshot(setup.target), setup.installed);
    EXPECT_TRUE(setup.temp_is_empty());
  }
}

TEST(InstallBundle, WithoutAnInstallerOrASignatureTheInstallationForAllUsersIsNotAsked) {
  for (const bool with_installer : {false, true}) {
    Installation setup;
    // Without this file there is no privileged installer to ask; with it, the empty signature of
    // `offer()` is what stops the request.
    if (!with_installer) fs::remove(setup.target / "usr/bin/larkspire-system-install");
    InstallOptions options = setup.options();
    RecordingExchange exchange;
    // EPERM, like EACCES, sends the installer toward the privileged path.
    exchange.answer = EPERM;
    options.exchange = exchange.seam();
    RecordingRunner runner("installed\n");
    options.privileged = &runner;
    const auto installed = install_bundle(setup.offer(), build_package(release_items()), options);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().display().find(with_installer ? "needs the package's signature"
                                                              : "has no `" + setup.target.string()),
              std::string::npos)
        << installed.error().display();
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_TRUE(setup.temp_is_empty());
  }
}

TEST(InstallBundle, AMissingTargetIsAnIoErrorAndChangesNothing) {
  Installation setup;
  fs::remove_all(setup.target);
  const auto installed = install_bundle(setup.offer(), build_package(release_items()), setup.options());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind(), UpdateErrorKind::Io);
  // A failed installation must not create the target.
  EXPECT_FALSE(fs::exists(setup.target));
  EXPECT_TRUE(setup.temp_is_empty());
}

TEST(InstallBundle, RemovesLeftoversOfAnInterruptedInstallationButNotOfARunningOneAndFollowsNoLink) {
  Installation setup;
  // Three names of past work folders, in two naming styles, none of them locked: all three must be
  // removed, even the one with read-only contents.
  const fs::path stale = setup.temp / ".larkspire-update-abc123";
  const fs::path stale_staging = setup.temp / ".larkspire-update-staging-abc123";  // an earlier version's
  const fs::path stale_backup = setup.temp / ".larkspire-update-backup-def456";
  // Locked with flock below, the way a running installation holds its folder, so it must stay.
  const fs::path running = setup.temp / ".larkspire-update-run789";
  // A name of the same prefix that the installer must not touch.
  const fs::path foreign = setup.temp / ".larkspire-update-staging-other-name";
  // A link at a leftover's name: the link itself stays, and its target is not removed.
  const fs::path planted = setup.temp / ".larkspire-update-lnk000";
  for (const auto& dir : {stale / "new", stale_staging, stale_backup / "current_app/usr", running, foreign}) {
    fs::create_directories(dir);
  }
  chmod((stale_backup / "current_app/usr").c_str(), 0555);  // read-only folders go too
  // Links inside a leftover and at a leftover's name lead to a folder that must stay as it is.
  fs::create_directories(setup.sentinel / "inner");
  // Read-only, and its mode is part of the snapshot, so any change made through a link shows in
  // the final check.
  chmod((setup.sentinel / "inner").c_str(), 0555);
  fs::create_directory_symlink(setup.sentinel, stale / "new/link");
  fs::create_directory_symlink(setup.sentinel, planted);
  const auto sentinel_before = snapshot(setup.sentinel);
  const int held = open(running.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const auto installed = install_bundle(setup.offer(), build_package(release_items()), setup.options());
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_staging));
  EXPECT_FALSE(fs::exists(stale_backup));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(snapshot(setup.sentinel), sentinel_before);
  close(held);
  // Writable again so that TempDir can remove it.
  chmod((setup.sentinel / "inner").c_str(), 0755);
}

TEST(InstallBundle, PreviousVersionName) {
  // " (previous version)" goes before the `.AppDir` suffix, or at the end when there is none.
  EXPECT_EQ(previous_version_name("/opt/Larkspire.AppDir"), "Larkspire (previous version).AppDir");
  EXPECT_EQ(previous_version_name("/opt/Larkspire"), "Larkspire (previous version)");
}

}  // namespace
}  // namespace larkspire::update
