// Bundle installation: puts a verified update package in place of the installed
// AppDir. Blocking file-system work; the shell runs it on the update task's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/install/install_files.h"
#include "update/check/update_error.h"
#include "update/check/update_service.h"

namespace larkspire::update {

// What unpacking one package may write at most, so that a small package cannot fill the disk.
inline constexpr std::uint64_t kDefaultMaxUnpackedBytes = std::uint64_t{4} << 30;  // 4 GiB of file data
inline constexpr std::uint64_t kDefaultMaxEntries = 200'000;

// The privileged installer: a root-owned program at this fixed place inside the installed
// AppDir. It is given only the package file (its minisign signature beside it, FILE.minisig)
// and the target, and trusts nothing else the user's process prepared.
inline constexpr std::string_view kSystemInstallerName = "larkspire-system-install";
inline constexpr std::string_view kSystemInstallerPlace = "usr/bin/larkspire-system-install";

// Runs a program with administrator rights. Answers the program's standard output when it
// ran (whatever its exit status); an error when it did not run (the user dismissed the
// password prompt, the user is not authorised, pkexec is missing).
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  virtual Result<std::string, std::string> run(const std::vector<std::string>& argv) = 0;
};

// `pkexec PROGRAM ARGS…` (argv, no shell around it), waited for. The desktop's polkit agent
// asks for the password.
class PkexecRunner final : public PrivilegedRunner {
 public:
  Result<std::string, std::string> run(const std::vector<std::string>& argv) override;
};

struct InstallOptions {
  std::uint64_t max_unpacked_bytes = kDefaultMaxUnpackedBytes;
  std::uint64_t max_entries = kDefaultMaxEntries;
  PrivilegedRunner* privileged = nullptr;  // nullptr: PkexecRunner
  // The system temporary folder. Empty: std::filesystem::temp_directory_path(), made absolute.
  std::filesystem::path temp_folder;
  // Where the old bundle goes when it cannot go back next to the target. Empty: $HOME.
  std::filesystem::path home_folder;
  // Write the unpacked tree to disk before the swap. Off only for the benchmark's comparison.
  bool flush = true;
  // Test seams. The device id of a path (nothing: unreadable); empty: stat().
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> device_of;
  // Atomically exchanges two names; answers 0 or an errno value. Empty: renameat2(RENAME_EXCHANGE).
  ExchangeCall exchange;
};

// Replaces offer.install_target with the bundle in `package` (a gzip tar whose single
// top-level folder is the bundle). Never relaunches.
Status<UpdateError> install_bundle(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                                   const InstallOptions& options = {});

// The privileged installer's report, its last line of output: "installed", "failed: TEXT"
// (the old bundle is in place) or "previous-app-left: PATH".
inline constexpr std::string_view kReportInstalled = "installed";
inline constexpr std::string_view kReportFailed = "failed: ";
inline constexpr std::string_view kReportPreviousLeft = "previous-app-left: ";
// What the user's process makes of that output.
Status<UpdateError> read_privileged_report(std::string_view output);

// "Larkspire (previous version).AppDir" for "Larkspire.AppDir".
std::string previous_version_name(const std::filesystem::path& target);

// Unpacks a gzip tar into `destination` (an existing, empty directory), dropping the
// first path component of every entry. Exposed for the tests and the benchmark.
Status<UpdateError> unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& destination,
                                   std::uint64_t max_unpacked_bytes = kDefaultMaxUnpackedBytes,
                                   std::uint64_t max_entries = kDefaultMaxEntries);
// The same into the folder open at `destination_fd`; `shown_as` names it in errors.
Status<UpdateError> unpack_package_at(std::span<const std::uint8_t> package, int destination_fd,
                                      const std::filesystem::path& shown_as,
                                      std::uint64_t max_unpacked_bytes = kDefaultMaxUnpackedBytes,
                                      std::uint64_t max_entries = kDefaultMaxEntries);

}  // namespace larkspire::update
