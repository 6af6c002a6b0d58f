// The privileged installer's steps, run as root on root-owned folders: what it refuses
// (signature, version, links, folders others may change) and what it installs.
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package_builder.h"
#include "test_support.h"
#include "update/verify/base64.h"
#include "update/install/system_install.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;
using testing::build_package;
using testing::ItemType;
using testing::PackageItem;
using testing::snapshot;
using testing::TempDir;

// Four package entries: the folder, a script that echoes `word`, a read-only doc folder and a file
// holding `word`. The test checks these modes after install; the doc folder must keep 0555.
std::vector<PackageItem> bundle(const std::string& word) {
  return {
      {"Larkspire.AppDir", ItemType::Directory, "", 0755},
      {"Larkspire.AppDir/usr/bin/larkspire-portal", ItemType::File, "#!/bin/sh\necho " + word + "\n", 0755},
      {"Larkspire.AppDir/usr/share/doc", ItemType::Directory, "", 0555},
      {"Larkspire.AppDir/usr/share/doc/notes.txt", ItemType::File, word, 0444},
  };
}

// Views the bytes as chars for write_file, so every byte is written unchanged.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testing::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// /opt with the old version, a package signed for `version` beside it.
struct Machine {
  TempDir dir;
  fs::path opt = dir / "opt";
  fs::path target = opt / "Larkspire.AppDir";
  fs::path package = dir / "packages/Larkspire.tar.gz";
  testing::Tree old_tree;

  Machine() {
    // Sets 0755 whatever the umask, so the folder above opt is writable by its owner only. The
    // 0775 case below shows that a group-writable folder is refused.
    chmod(dir.path().c_str(), 0755);
    fs::create_directories(target / "usr/bin");
    testing::write_file(target / "usr/bin/larkspire-portal", "old");
    fs::create_directories(package.parent_path());
    old_tree = snapshot(target);
  }
  void sign(const std::vector<std::uint8_t>& bytes, const std::string& comment,
            const testing::MinisignKeys& keys = testing::release_keys()) const {
    write_bytes(package, bytes);
    // keys.sign answers base64 of the .minisig file; it is decoded back to the file's bytes and
    // written beside the package with the .minisig suffix.
    const auto signature = decode_base64(keys.sign(package, comment));
    write_bytes(package.string() + ".minisig", *signature);
  }
  // The version cases compare against 1.0.0: a package signed for 1.0.1 is newer, while 1.0.0 and
  // 0.9.0 are not.
  SystemInstallRequest request() const {
    SystemInstallRequest request;
    request.package = package;
    request.target = target;
    request.pubkey = testing::release_keys().pubkey_base64();
    request.installed_version = "1.0.0";
    return request;
  }
  // Names every entry of opt except the target. The test expects none after each case, so any work
  // folder the installer makes beside the target must be gone after success and after refusal.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(opt)) {
      if (entry.path() != target) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST(SystemInstall, VerifiesItselfAndInstallsRootOwnedOrRefusesAndChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the installer requires root-owned folders";
  // Built once; the cases differ only in the trusted comment, the key, or the files around the
  // package.
  const auto good = build_package(bundle("new"));
  struct Case {
    const char* name;
    std::function<void(Machine&, SystemInstallRequest&)> arrange;
    std::string report_part;  // "installed" or a part of the failure
  };
  const Case cases[] = {
      {"a newer signed version", [&](Machine& m, auto&) { m.sign(good, "version:1.0.1"); }, "installed"},
      {"a file system that cannot exchange: the move fallback",
       [&](Machine& m, SystemInstallRequest& r) {
         m.sign(good, "version:1.0.1");
         // The hook reports EINVAL on every call, yet the case still expects "installed", so the
         // install must succeed without an exchange.
         r.exchange = [](int, const char*, int, const char*) { return EINVAL; };
       },
       "installed"},
      {"the installed version again", [&](Machine& m, auto&) { m.sign(good, "version:1.0.0"); },
       "failed: the package's version 1.0.0 is not newer than the installed version 1.0.0"},
      {"an older version", [&](Machine& m, auto&) { m.sign(good, "version:0.9.0"); },
       "failed: the package's version 0.9.0 is not newer"},
      {"no signed version", [&](Machine& m, auto&) { m.sign(good, "timestamp:1"); },
       "failed: The update signature does not specify the version"},
      {"another key", [&](Machine& m, auto&) { m.sign(good, "version:1.0.1", testing::other_keys()); },
       "failed: The signature was created with a different key"},
      {"a changed package",
       [&](Machine& m, auto&) {
         m.sign(good, "version:1.0.1");
         auto changed = good;
         // Flips the lowest bit of the middle byte after signing, so the signature no longer
         // matches the bytes on disk.
         changed[changed.size() / 2] ^= 1;
         write_bytes(m.package, changed);
       },
       "failed: The signature verification failed"},
      {"the package is a link",
       [&](Machine& m, auto&) {
         m.sign(good, "version:1.0.1");
         fs::rename(m.package, m.dir / "real.tar.gz");
         fs::create_symlink(m.dir / "real.tar.gz", m.package);
       },
       "without following links"},
      {"the package's folder is a link",
       [&](Machine& m, auto&) {
         m.sign(good, "version:1.0.1");
         fs::rename(m.package.parent_path(), m.dir / "real");
         fs::create_directory_symlink(m.dir / "real", m.package.parent_path());
       },
       "without following links"},
      {"the target's folder may be changed by others",
       [&](Machine& m, auto&) {
         m.sign(good, "version:1.0.1");
         // Makes opt group-writable; the loop sets it back to 0755 after the case.
         chmod(m.opt.c_str(), 0775);
       },
       "may be changed by other users than root"},
      {"the target is not root's",
       [&](Machine& m, auto&) {
         m.sign(good, "version:1.0.1");
         // Hands the target to a non-root user and group.
         chown(m.target.c_str(), 4242, 4242);
       },
       "is not owned by root"},
      {"the target is a link",
       [&](Machine& m, auto&) {
         m.sign(good, "version:1.0.1");
         fs::rename(m.target, m.dir / "elsewhere");
         fs::create_directory_symlink(m.dir / "elsewhere", m.target);
       },
       "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    SystemInstallRequest request = machine.request();
    c.arrange(machine, request);
    // A linked target gets no snapshot, and the unchanged-tree check below is skipped for it too.
    const auto before = fs::is_symlink(machine.target) ? testing::Tree{} : snapshot(machine.target);
    const std::string report = install_for_all_users(request);
    // Every case checks that the report contains its part; a success must also equal "installed"
    // exactly.
    EXPECT_NE(report.find(c.report_part), std::string::npos) << report;
    if (c.report_part == "installed") {
      EXPECT_EQ(report, "installed");
      const auto tree = snapshot(machine.target);
      EXPECT_EQ(tree.at("usr/bin/larkspire-portal").contents, "#!/bin/sh\necho new\n");
      EXPECT_EQ(tree.at("usr/share/doc").mode, 0555u);
      // lstat does not follow links, so each entry itself must belong to user and group 0.
      for (const auto& entry : fs::recursive_directory_iterator(machine.target)) {
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        EXPECT_EQ(info.st_uid, 0u) << entry.path();
        EXPECT_EQ(info.st_gid, 0u) << entry.path();
      }
    } else if (!fs::is_symlink(machine.target)) {
      EXPECT_EQ(snapshot(machine.target), before);
    }
    EXPECT_EQ(machine.leftovers(), std::vector<std::string>{}) << report;
    // Restores opt before the Machine is destroyed, undoing the 0775 case.
    chmod(machine.opt.c_str(), 0755);
  }
}

TEST(SystemInstall, TheProgramRunsOnlyFromTheTargetsUsrBin) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the installer requires root-owned folders";
  Machine machine;
  machine.sign(build_package(bundle("new")), "version:1.0.1");
  SystemInstallRequest request = machine.request();
  // A file at the expected path whose device and inode differ from the identity passed below.
  testing::write_file(machine.target / "usr/bin/larkspire-system-install", "installer");
  struct stat elsewhere {};
  stat(machine.package.c_str(), &elsewhere);  // any other file stands for a copy run from elsewhere
  // The identity given is the package's (device, inode), not the usr/bin file's. The installer
  // must therefore refuse and leave the old program in place.
  request.installer_identity = std::pair<std::uint64_t, std::uint64_t>(elsewhere.st_dev, elsewhere.st_ino);
  EXPECT_EQ(install_for_all_users(request),
            "failed: this program is not the installed app's usr/bin/larkspire-system-install");
  EXPECT_EQ(snapshot(machine.target).at("usr/bin/larkspire-portal").contents, "old");
}

}  // namespace
}  // namespace larkspire::update
