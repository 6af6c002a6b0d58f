// What kind of installation the running shell belongs to, and the self-check that a
// release runs on its assembled AppDir before signing it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::update {

enum class InstallationKind {
  AppDir,          // X.AppDir/usr/bin/<executable>: the shell updates itself
  PackageManager,  // a system package: its package manager updates it
  Other,           // a build folder or a copy: nothing to update
};

struct Installation {
  InstallationKind kind = InstallationKind::Other;
  std::filesystem::path root;  // the AppDir, or the package's prefix (the folder above bin)
};

// A file that a system package installs, relative to its prefix: its presence beside
// <prefix>/bin/<executable> says that the package manager owns this installation.
inline constexpr std::string_view kPackageManagedMarker = "share/larkspire/package-managed";

Installation installation_of(const std::filesystem::path& executable);

// The release key's id as minisign prints it: 16 upper-case hex digits.
std::string public_key_id_text(std::string_view pubkey_base64);

struct SelfCheckReport {
  std::string text;  // "name: value" lines; failures as "self-check failed: …" lines
  bool ok = false;   // the build's settings let it start, and an AppDir installation can update
};

// Reads the build's settings exactly as start-up and the update check do, without a
// window: version, portal origin, update endpoint, release key id, transport, and the
// installation that `executable` belongs to.
SelfCheckReport run_self_check(const std::optional<std::filesystem::path>& executable);

}  // namespace larkspire::update
