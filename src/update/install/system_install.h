// The privileged installer of an installation for all users. pkexec runs it as root from
// its fixed place in the installed AppDir (usr/bin/larkspire-system-install) with two
// arguments: the package file (its minisign signature beside it as FILE.minisig) and the
// target. It uses nothing else the user's process prepared: it opens the package with the
// user's rights, checks that the signature file was made with the public key built into it
// for a version newer than its own (the installed one) before it copies anything, copies the
// package into a folder of its own on the target's file system when that keeps a margin of
// free space, verifies the package's signature, unpacks, writes the tree to disk and swaps
// it in. Its last line of output is the report that the
// user's process reads (install.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "update/install/install.h"
#include "update/install/install_files.h"
#include "update/check/settings.h"

namespace larkspire::update {

// The user who asked for the installation (pkexec's PKEXEC_UID): the package is opened with
// their rights, so root's answer tells them nothing about files they cannot read themselves.
struct CallerIds {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The free space that must stay on the installation's file system after the package's copy.
inline constexpr std::uint64_t kMinFreeSpaceAfterPackage = std::uint64_t{32} << 20;

struct SystemInstallRequest {
  std::filesystem::path package;       // absolute; the signature at PACKAGE.minisig
  std::filesystem::path target;        // absolute: the installed AppDir
  std::string_view pubkey;             // base64 of the minisign public key file
  std::string_view installed_version;  // the installer's own version: the installed one
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  std::uint64_t max_unpacked_bytes = kDefaultMaxUnpackedBytes;
  std::uint64_t max_entries = kDefaultMaxEntries;
  // The running installer (device, inode): it must be the file at the target's
  // usr/bin/larkspire-system-install. Nothing: not checked (tests of the steps after it).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> installer_identity;
  ExchangeCall exchange;  // empty: renameat2(RENAME_EXCHANGE)
  // Nothing: the package is opened with the installer's own rights.
  std::optional<CallerIds> caller;
};

// Runs the installation; answers the report line ("installed", "failed: …",
// "previous-app-left: …").
std::string install_for_all_users(const SystemInstallRequest& request);

// The program: as root only, argv = PROGRAM PACKAGE TARGET, where TARGET must be the AppDir
// that holds the running program. Prints the report; answers the exit status (0 installed,
// 1 not, 2 usage).
int system_install_main(int argc, char** argv, std::string_view pubkey, std::string_view installed_version);

}  // namespace larkspire::update
