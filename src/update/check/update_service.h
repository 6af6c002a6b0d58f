// The update client: asks the update feed for a newer version and downloads and
// verifies its package. Calls block; the shell runs them on a worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "update/check/http_client.h"
#include "update/check/rfc3339.h"
#include "update/check/semver.h"
#include "update/check/settings.h"
#include "update/check/update_error.h"
#include "url/url.h"

namespace larkspire::update {

// What the client knows about the running build.
struct UpdateEnvironment {
  std::filesystem::path executable_path;
  SemVer current_version;
  std::string os;                     // "linux", "darwin" or "windows"
  std::string arch;                   // "x86", "x86_64", "arm" or "aarch64"
  std::string bundle_type = "app";    // the kind of package the build came in
  std::optional<std::string> target;  // a platform key set in code; the shell sets none
  HttpHeaders headers;                // extra request headers; the shell sets none
  ProxyLookup proxy_lookup;           // the desktop's proxy settings; none: libcurl's default
};

// The running process: its executable (from /proc/self/exe), the build's version,
// operating system and processor.
Result<UpdateEnvironment, UpdateError> running_environment();

// The folder an update replaces: the AppDir that holds the executable in usr/bin.
// Anything else has no install target.
Result<std::filesystem::path, UpdateError> install_target_for(const std::filesystem::path& executable);

struct UpdateOffer {
  std::string version;          // announced, rendered without leading "v"
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::string target;           // the platform key the package was picked by
  url::Url download_url;
  std::string signature;        // base64 of the minisign signature file
  std::string raw_json;         // the manifest as received
  std::string pubkey;
  bool require_signed_version = false;
  TransportPolicy transport;
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  HttpHeaders headers;
  std::filesystem::path install_target;
};

// Length of the chunk just received, and the Content-Length total when announced.
using ProgressCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class UpdateService {
 public:
  static Result<UpdateService, UpdateError> create(const UpdaterSettings& settings, UpdateEnvironment environment);

  // An offer when the feed announces a newer version (or, with downgrades allowed, a
  // different one); nothing when it does not.
  Result<std::optional<UpdateOffer>, UpdateError> check_for_update() const;

  // The whole package in one buffer, returned only once its signature is verified.
  Result<std::vector<std::uint8_t>, UpdateError> download_and_verify(const UpdateOffer& offer,
                                                                     const ProgressCallback& on_progress = {},
                                                                     const FinishCallback& on_finish = {}) const;

  const std::filesystem::path& install_target() const { return install_target_; }

 private:
  UpdateService() = default;

  UpdaterSettings settings_;
  UpdateEnvironment environment_;
  std::filesystem::path install_target_;
};

// The URL-safe form of a version: bytes below 0x20, 0x7F, "+" and bytes from 0x80 up
// percent-encoded with upper-case hex.
std::string encode_version_for_url(std::string_view version);

// Fills an endpoint template (as the URL parser serialised it) with the version, target,
// arch and package kind.
std::string fill_endpoint_template(std::string text, std::string_view encoded_version, std::string_view target,
                                   std::string_view arch, std::string_view bundle_type);

// "larkspire-updater/0.1.10".
std::string user_agent();

}  // namespace larkspire::update
