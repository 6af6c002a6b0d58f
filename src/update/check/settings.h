// The update client's settings: the updater section of the embedded configuration,
// plus two limits that only code sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "update/check/update_error.h"
#include "url/url.h"

namespace larkspire::update {

inline constexpr std::uint64_t kDefaultMaxPackageBytes = std::uint64_t{1} << 30;

struct WindowsInstallerSettings {
  std::string install_mode;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<url::Url> endpoints;  // URL templates, tried in order
  std::string pubkey;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  std::optional<WindowsInstallerSettings> windows;  // no effect on Linux

  // Set in code only. The package is held in memory whole: a body longer than this
  // fails the download instead of exhausting memory.
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  // A server that takes longer than this to accept a connection, or sends less than
  // 1 KiB/s for this long, fails the request instead of hanging the update task.
  long stall_timeout_seconds = 30;
  // Test-only trust anchors (a PEM file), used instead of the system bundle, so that
  // tests trust their loopback server without the dangerous flags.
  std::optional<std::string> test_ca_file;
};

// Reads the updater section. Keys: endpoints, pubkey (required),
// dangerousInsecureTransportProtocol / dangerous-insecure-transport-protocol,
// dangerousAcceptInvalidCerts / dangerous-accept-invalid-certs,
// dangerousAcceptInvalidHostnames / dangerous-accept-invalid-hostnames,
// requireSignedVersion / require-signed-version, allowDowngrades, windows.
// Unknown keys are ignored. Unless insecure transport is allowed, every endpoint
// must be https, else the insecure-endpoint error.
Result<UpdaterSettings, UpdateError> read_updater_settings(const nlohmann::json& section);

// The settings this build ships: its one endpoint, its release key, its transport
// flag and the passive Windows install mode, read through the same rules.
Result<UpdaterSettings, UpdateError> shipped_updater_settings();

}  // namespace larkspire::update
