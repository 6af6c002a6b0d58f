// Bundle installation: puts a verified update package in place of the installed
// AppDir. Blocking file-system work; the shell runs it on the update task's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "update/update_error.h"
#include "update/update_service.h"

namespace larkspire::update {

// What unpacking one package may write at most, so that a small package cannot fill the disk.
inline constexpr std::uint64_t kDefaultMaxUnpackedBytes = std::uint64_t{4} << 30;  // 4 GiB of file data
inline constexpr std::uint64_t kDefaultMaxEntries = 200'000;

// The fixed name prefixes of an installation's temporary directories. A later installation
// removes directories with these names that an interrupted one left behind.
inline constexpr std::string_view kBackupDirPrefix = ".larkspire-update-backup-";
inline constexpr std::string_view kStagingDirPrefix = ".larkspire-update-staging-";

// Runs a /bin/sh command with administrator rights. Error: the reason it did not run or
// did not succeed (the user dismissed the password prompt, the command failed).
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  virtual Status<std::string> run(const std::string& shell_command) = 0;
};

// `pkexec /bin/sh -c COMMAND` (argv, no shell around it), waited for. The desktop's
// polkit agent asks for the password.
class PkexecRunner final : public PrivilegedRunner {
 public:
  Status<std::string> run(const std::string& shell_command) override;
};

struct InstallOptions {
  std::uint64_t max_unpacked_bytes = kDefaultMaxUnpackedBytes;
  std::uint64_t max_entries = kDefaultMaxEntries;
  PrivilegedRunner* privileged = nullptr;  // nullptr: PkexecRunner
  // The exchange helper of the privileged swap. Empty: larkspire-exchange next to the
  // running executable (the installed AppDir's usr/bin, never the staging tree).
  std::filesystem::path exchange_helper;
  // The system temporary folder. Empty: std::filesystem::temp_directory_path().
  std::filesystem::path temp_folder;
  // Where the old bundle goes when it cannot go back next to the target. Empty: $HOME.
  std::filesystem::path home_folder;
  // Test seams. The device id of a path (nothing: unreadable); empty: stat().
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> device_of;
  // Atomically exchanges two paths; answers 0 or an errno value. Empty: renameat2(RENAME_EXCHANGE).
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
};

// Replaces offer.install_target with the bundle in `package` (a gzip tar whose single
// top-level folder is the bundle). Never relaunches.
Status<UpdateError> install_bundle(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                                   const InstallOptions& options = {});

// The command that the privileged path runs through /bin/sh.
std::string privileged_swap_command(const std::filesystem::path& exchange_helper, const std::filesystem::path& staging,
                                    const std::filesystem::path& target, const std::filesystem::path& backup);

// "Larkspire (previous version).AppDir" for "Larkspire.AppDir".
std::string previous_version_name(const std::filesystem::path& target);

// Unpacks a gzip tar into `destination` (an existing, empty directory), dropping the
// first path component of every entry. Exposed for the tests and the benchmark.
Status<UpdateError> unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& destination,
                                   std::uint64_t max_unpacked_bytes = kDefaultMaxUnpackedBytes,
                                   std::uint64_t max_entries = kDefaultMaxEntries);

}  // namespace larkspire::update
