/*
 * Works out which kind of installation an executable belongs to, turns the release public key into
 * printable text, and builds the self-check report. run_self_check reads the build's constants and
 * checks that the key parses and the shipped updater settings are accepted. It then checks the
 * installation through installation_of, where an AppDir also needs its system-install helper.
 */
#include "update/install/installation.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <larkspire/build_config.h>

#include "update/check/settings.h"
#include "update/verify/signature.h"
#include "update/check/update_service.h"

namespace larkspire::update {

// An AppDir result from install_target_for wins. Otherwise the executable must sit directly in a
// folder named "bin" whose parent holds the marker; for /usr/bin/x that is
// /usr/share/larkspire/package-managed. Anything else gives the default, Other with an empty root.
Installation installation_of(const std::filesystem::path& executable) {
  if (auto appdir = install_target_for(executable)) return {InstallationKind::AppDir, std::move(*appdir)};
  const std::filesystem::path bin = executable.parent_path();
  if (bin.filename() == "bin") {
    const std::filesystem::path prefix = bin.parent_path();
    // The error_code overload turns an unreadable prefix into "not package-managed" rather than an
    // exception.
    std::error_code error;
    if (std::filesystem::is_regular_file(prefix / kPackageManagedMarker, error)) {
      return {InstallationKind::PackageManager, prefix};
    }
  }
  return {};
}

std::string public_key_id_text(std::string_view pubkey_base64) {
  const auto key = parse_public_key(pubkey_base64);
  if (!key) return {};
  // minisign prints the id as a little-endian 64-bit number.
  std::string text;
  // Bytes are walked last to first, two upper-case digits each, so a first key-id byte of 0x01
  // ends the text as "01".
  for (auto byte = key->key_id.rbegin(); byte != key->key_id.rend(); ++byte) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", *byte);
    text += digits;
  }
  return text;
}

SelfCheckReport run_self_check(const std::optional<std::filesystem::path>& executable) {
  SelfCheckReport report;
  bool ok = true;
  // Each check appends its own line and the report carries on, so one run lists every failure, not
  // just the first.
  auto line = [&report](std::string_view name, std::string_view value) {
    report.text += std::string(name) + ": " + std::string(value) + "\n";
  };
  auto fail = [&](const std::string& why) {
    report.text += "self-check failed: " + why + "\n";
    ok = false;
  };

  line("version", build::kVersion);
  line("portal origin", build::kPortalOrigin);
  line("update endpoint", build::kUpdaterEndpoint);
  const std::string key_id = public_key_id_text(build::kUpdaterPubkey);
  line("public key id", key_id.empty() ? "(unreadable)" : key_id);
  line("insecure transport", build::kUpdaterInsecureTransport ? "allowed" : "refused");

  if (key_id.empty()) fail("the release public key does not read as a minisign public key");
  // The same reading that start-up does: a release whose endpoint is not https stops here.
  if (auto settings = shipped_updater_settings(); !settings) fail(settings.error().display());

  if (!executable) {
    line("installation", "(unknown)");
    fail("could not read the executable path");
  } else {
    const Installation installed = installation_of(*executable);
    switch (installed.kind) {
      case InstallationKind::AppDir: {
        line("installation", "appdir " + installed.root.string());
        // The privileged swap of an installation for all users needs the helper beside the shell.
        const std::filesystem::path helper = executable->parent_path() / "larkspire-system-install";
        // access with X_OK needs the helper to exist and be executable for the real ids, not just
        // present.
        if (::access(helper.c_str(), X_OK) != 0) fail("the installer for all users is missing: " + helper.string());
        break;
      }
      case InstallationKind::PackageManager:
        line("installation", "package " + installed.root.string() + " (updated by the package manager)");
        break;
      case InstallationKind::Other:
        line("installation", "none (not in an AppDir: no self-update)");
        break;
    }
  }
  // ok stays true only when no fail call ran.
  report.ok = ok;
  return report;
}

}  // namespace larkspire::update
