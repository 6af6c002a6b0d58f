/*
 * Finds and fetches updates for an AppDir installation. UpdateService::create validates the
 * settings and derives the install target from the executable's location. check_for_update tries
 * the endpoint templates in order, fills in version, target, arch and bundle type, decodes the
 * first usable manifest, decides whether its version is wanted and builds an UpdateOffer.
 * download_and_verify then fetches that offer's package into memory under a size cap and checks
 * its signature. The offer carries the policy, headers and limits from the check to the download.
 */
#include "update/check/update_service.h"

#include <system_error>

#include <larkspire/build_config.h>

#include "common/json_reader.h"
#include "update/check/manifest.h"
#include "update/install/relaunch.h"
#include "update/verify/signature.h"

namespace larkspire::update {
namespace {

// A manifest is small; a feed answering more than this is not read.
constexpr std::size_t kMaxFeedBytes = 16 * 1024 * 1024;

// Any other platform yields an empty string, which is_supported_os rejects before any feed is
// queried.
std::string host_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "";
#endif
}

// As with host_os, an empty string on an unknown CPU makes check_for_update fail with the
// unsupported-architecture error.
std::string host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
  return "";
#endif
}

bool is_supported_os(std::string_view os) { return os == "linux" || os == "darwin" || os == "windows"; }
bool is_supported_arch(std::string_view arch) {
  return arch == "x86" || arch == "x86_64" || arch == "arm" || arch == "aarch64";
}

// Compares ASCII case-insensitively, so "user-agent" matches "User-Agent"; bytes outside A–Z must
// be equal.
bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The caller's headers win: Accept and User-Agent are appended only when no header of that name,
// in any letter case, is present.
HttpHeaders request_headers(const HttpHeaders& extra, std::string_view accept) {
  HttpHeaders headers = extra;
  auto present = [&](std::string_view name) {
    for (const auto& header : headers) {
      if (same_header_name(header.first, name)) return true;
    }
    return false;
  };
  if (!present("Accept")) headers.emplace_back("Accept", std::string(accept));
  if (!present("User-Agent")) headers.emplace_back("User-Agent", user_agent());
  return headers;
}

// The insecure-transport flag also allows insecure redirects, and the one stall timeout serves as
// both the connect timeout and the low-speed window.
TransportPolicy transport_policy(const UpdaterSettings& settings, const UpdateEnvironment& environment) {
  TransportPolicy policy;
  policy.accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  policy.accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  policy.allow_insecure_redirects = settings.dangerous_insecure_transport_protocol;
  policy.ca_file = settings.test_ca_file;
  policy.connect_timeout_seconds = settings.stall_timeout_seconds;
  policy.low_speed_seconds = settings.stall_timeout_seconds;
  policy.proxy_lookup = environment.proxy_lookup;
  return policy;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

UpdateError send_error(std::string_view url, std::string_view detail) {
  return {UpdateErrorKind::Http, "error sending request for url (" + std::string(url) + "): " + std::string(detail)};
}

UpdateError body_error(std::string_view url, std::string_view detail) {
  return {UpdateErrorKind::Http,
          "error reading the response body from url (" + std::string(url) + "): " + std::string(detail)};
}

}  // namespace

std::string user_agent() { return "larkspire-updater/" + std::string(build::kVersion); }

// Percent-encodes control bytes, DEL, non-ASCII bytes and '+', which a URL query can read as a
// space. "1.2.3+build5" becomes "1.2.3%2Bbuild5", since '+' is 0x2B and is split into the hex
// digits 2 and B.
std::string encode_version_for_url(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string fill_endpoint_template(std::string text, std::string_view encoded_version, std::string_view target,
                                   std::string_view arch, std::string_view bundle_type) {
  // The parser percent-encodes braces in the path but not in the query: fill both forms.
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", encoded_version);
  // Only the version arrives encoded; target, arch and bundle type are inserted as given.
  replace_all(text, "%7B%7Btarget%7D%7D", target);
  replace_all(text, "%7B%7Barch%7D%7D", arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(text, "{{current_version}}", encoded_version);
  replace_all(text, "{{target}}", target);
  replace_all(text, "{{arch}}", arch);
  replace_all(text, "{{bundle_type}}", bundle_type);
  return text;
}

Result<UpdateEnvironment, UpdateError> running_environment() {
  const auto& executable = startup_executable_path();
  if (!executable) return unexpected(UpdateError(UpdateErrorKind::Io, "could not read the executable path"));
  // The build's own version must parse as SemVer, or no environment, and so no client, can be
  // made.
  auto version = parse_semver(build::kVersion);
  if (!version) return unexpected(UpdateError(UpdateErrorKind::SemVer, version.error()));
  UpdateEnvironment environment;
  environment.executable_path = *executable;
  environment.current_version = std::move(*version);
  // os and arch come from compile-time checks and may be empty; target, headers and bundle type
  // stay at their defaults.
  environment.os = host_os();
  environment.arch = host_arch();
  return environment;
}

Result<std::filesystem::path, UpdateError> install_target_for(const std::filesystem::path& executable) {
  // /opt/Lark.AppDir/usr/bin/app gives /opt/Lark.AppDir. /opt/.AppDir/usr/bin/app fails because
  // the name ".AppDir" is only 7 characters long.
  const std::filesystem::path directory = executable.parent_path();
  if (directory.empty() || directory.string().find(".AppDir/usr/bin") == std::string::npos) {
    return unexpected(UpdateError::no_install_target());
  }
  // Only the AppDir that holds usr/bin itself: a folder below usr/bin would make the
  // target "usr" or "bin" inside the bundle, and an update would corrupt it.
  const std::filesystem::path usr = directory.parent_path();
  const std::filesystem::path appdir = usr.parent_path();
  const std::string appdir_name = appdir.filename().string();
  if (directory.filename() != "bin" || usr.filename() != "usr" || appdir_name.size() <= 7 ||
      !appdir_name.ends_with(".AppDir")) {
    return unexpected(UpdateError::no_install_target());
  }
  return appdir;
}

Result<UpdateService, UpdateError> UpdateService::create(const UpdaterSettings& settings,
                                                         UpdateEnvironment environment) {
  // The checks run in order: endpoints, executable path, then install target. The target is
  // computed once here and copied into every offer.
  if (settings.endpoints.empty()) return unexpected(UpdateError::no_endpoints());
  if (environment.executable_path.empty()) {
    return unexpected(UpdateError(UpdateErrorKind::Io, "the executable path is unknown"));
  }
  auto target = install_target_for(environment.executable_path);
  if (!target) return unexpected(std::move(target).error());
  UpdateService service;
  service.settings_ = settings;
  service.environment_ = std::move(environment);
  service.install_target_ = std::move(*target);
  return service;
}

Result<std::optional<UpdateOffer>, UpdateError> UpdateService::check_for_update() const {
  if (!is_supported_os(environment_.os)) return unexpected(UpdateError::unsupported_operating_system());
  if (!is_supported_arch(environment_.arch)) return unexpected(UpdateError::unsupported_architecture());

  // Headers and policy are built once and used for every endpoint.
  const HttpHeaders headers = request_headers(environment_.headers, "application/json");
  const TransportPolicy policy = transport_policy(settings_, environment_);
  const std::string current_text = environment_.current_version.to_string();
  const std::string encoded_version = encode_version_for_url(current_text);
  // An explicit target replaces the OS in the {{target}} placeholder.
  const std::string template_target = environment_.target.value_or(environment_.os);

  // Holds the latest error that let the loop move on: a failed send or a manifest that does not
  // decode.
  std::optional<UpdateError> last_error;
  std::optional<UpdateManifest> manifest;
  std::string raw_json;
  for (const url::Url& endpoint : settings_.endpoints) {
    const std::string filled = fill_endpoint_template(endpoint.href(), encoded_version, template_target,
                                                      environment_.arch, environment_.bundle_type);
    // The filled text is parsed again and its href is sent. A fill that does not parse ends the
    // whole check instead of trying the next endpoint.
    const auto request_url = url::parse(filled);
    if (!request_url) {
      return unexpected(UpdateError(UpdateErrorKind::Url, "invalid updater endpoint URL: " + filled));
    }
    const std::string request_text = request_url->href();

    std::string body;
    bool too_large = false;
    const auto outcome = http_get(
        request_text, headers, policy, [](const HttpResponseHead& head) { return is_success(head.status); },
        [&](std::span<const std::uint8_t> chunk) {
          // Stops the transfer once the body would pass kMaxFeedBytes (16 MiB); too_large tells
          // this stop apart from a rejected status.
          if (body.size() + chunk.size() > kMaxFeedBytes) {
            too_large = true;
            return false;
          }
          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          return true;
        });

    // Failed sends and undecodable manifests move on to the next endpoint. A broken body, an
    // oversized feed or a body that is not JSON ends the check at once.
    switch (outcome.stage) {
      case HttpOutcome::Stage::SendFailed:
        last_error = send_error(request_text, outcome.error);
        continue;
      case HttpOutcome::Stage::BodyFailed:
        return unexpected(body_error(request_text, outcome.error));
      case HttpOutcome::Stage::StoppedByCaller:
        if (too_large) {
          return unexpected(UpdateError::network("Update feed response exceeds " + std::to_string(kMaxFeedBytes) +
                                                 " bytes"));
        }
        continue;  // a status outside 2xx: the next endpoint, nothing remembered
      case HttpOutcome::Stage::Complete:
        break;
    }
    // 204 means no update, and is answered before any JSON is read.
    if (outcome.head.status == 204) return std::optional<UpdateOffer>();

    auto document = read_json(body);
    if (!document) return unexpected(UpdateError(UpdateErrorKind::Json, document.error()));
    auto decoded = decode_manifest(*document);
    if (!decoded) {
      last_error = UpdateError(UpdateErrorKind::Json, decoded.error());
      continue;
    }
    // Success drops an error remembered from an earlier endpoint, so one good endpoint outweighs
    // earlier failures.
    last_error.reset();
    manifest = std::move(*decoded);
    raw_json = std::move(body);
    break;
  }
  if (last_error) return unexpected(std::move(*last_error));
  // Reached when every endpoint answered outside 2xx, which sets neither a manifest nor an error.
  if (!manifest) return unexpected(UpdateError::no_usable_release());

  const SemVer& current = environment_.current_version;
  // With allow_downgrades, any version that differs from the current one is offered, older ones
  // included. Otherwise only a version for which compare_with_build is positive is offered.
  const bool wanted = settings_.allow_downgrades ? !(manifest->version == current)
                                                 : compare_with_build(manifest->version, current) > 0;
  if (!wanted) return std::optional<UpdateOffer>();

  UpdateOffer offer;
  if (manifest->platforms) {
    const auto& platforms = *manifest->platforms;
    const ManifestPlatformEntry* entry = nullptr;
    // An explicit target must be a key as given. Otherwise "os-arch-bundle_type" is tried, then
    // "os-arch": linux, x86_64 and bundle type B try "linux-x86_64-B" and then "linux-x86_64".
    if (environment_.target) {
      const auto found = platforms.find(*environment_.target);
      if (found == platforms.end()) return unexpected(UpdateError::platform_key_missing(*environment_.target));
      offer.target = found->first;
      entry = &found->second;
    } else {
      const std::string os_arch = environment_.os + "-" + environment_.arch;
      const std::string with_kind = os_arch + "-" + environment_.bundle_type;
      for (const std::string& key : {with_kind, os_arch}) {
        if (const auto found = platforms.find(key); found != platforms.end()) {
          offer.target = key;
          entry = &found->second;
          break;
        }
      }
      if (entry == nullptr) return unexpected(UpdateError::no_fallback_key_present(with_kind, os_arch));
    }
    offer.download_url = entry->url;
    offer.signature = entry->signature;
  } else {
    // Without a platforms map, the top-level url and signature are used, and the target reported
    // is the explicit one or "os-arch".
    offer.target = environment_.target.value_or(environment_.os + "-" + environment_.arch);
    offer.download_url = *manifest->url;
    offer.signature = *manifest->signature;
  }
  // The offer carries the key, the signed-version flag, the policy, the size cap, the headers and
  // the install target, so the download reads no settings.
  offer.version = manifest->version.to_string();
  offer.current_version = current_text;
  offer.notes = manifest->notes;
  offer.pub_date = manifest->pub_date;
  offer.raw_json = std::move(raw_json);
  offer.pubkey = settings_.pubkey;
  offer.require_signed_version = settings_.require_signed_version;
  offer.transport = policy;
  offer.max_package_bytes = settings_.max_package_bytes;
  offer.headers = environment_.headers;
  offer.install_target = install_target_;
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::vector<std::uint8_t>, UpdateError> UpdateService::download_and_verify(
    const UpdateOffer& offer, const ProgressCallback& on_progress, const FinishCallback& on_finish) const {
  // Only the offer's headers plus the defaults are sent; Accept asks for binary data.
  const HttpHeaders headers = request_headers(offer.headers, "application/octet-stream");
  const std::string url_text = offer.download_url.href();

  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> total;
  bool too_large = false;
  long status = 0;
  const auto outcome = http_get(
      url_text, headers, offer.transport,
      [&](const HttpResponseHead& head) {
        // Before any body is read, this rejects a non-2xx status or an announced length above the
        // cap: 2 GiB against the default 1 GiB cap fails here.
        status = head.status;
        if (!is_success(head.status)) return false;
        total = head.content_length;
        if (total && *total > offer.max_package_bytes) {
          too_large = true;
          return false;
        }
        // One buffer of the announced size: no regrowth, no copies.
        if (total) package.reserve(static_cast<std::size_t>(*total));
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        // The cap is checked again for each chunk, because the length may be absent or differ from
        // the body actually sent.
        if (package.size() + chunk.size() > offer.max_package_bytes) {
          too_large = true;
          return false;
        }
        package.insert(package.end(), chunk.begin(), chunk.end());
        // Reports each chunk's size with the announced total, which is empty when the server sent
        // no length.
        if (on_progress) on_progress(chunk.size(), total);
        return true;
      });

  switch (outcome.stage) {
    case HttpOutcome::Stage::SendFailed:
      return unexpected(send_error(url_text, outcome.error));
    case HttpOutcome::Stage::BodyFailed:
      return unexpected(body_error(url_text, outcome.error));
    case HttpOutcome::Stage::StoppedByCaller:
      if (too_large) {
        return unexpected(UpdateError::network("Download exceeds the maximum package size of " +
                                               std::to_string(offer.max_package_bytes) + " bytes"));
      }
      // Any stop other than the size cap came from a non-2xx status, which the head callback
      // recorded.
      return unexpected(UpdateError::network("Download request failed with status: " + status_with_reason(status)));
    case HttpOutcome::Stage::Complete:
      break;
  }
  // on_finish fires once the whole body has arrived, before verification, so it does not mean the
  // package is valid.
  if (on_finish) on_finish();

  // The announced version and the require flag are passed on so that the verifier can hold the
  // signature to that version. A failure returns the verifier's error unchanged.
  if (auto verified = verify_package(package, offer.signature, offer.pubkey, offer.version,
                                     offer.require_signed_version);
      !verified) {
    return unexpected(verified.error());
  }
  return package;
}

}  // namespace larkspire::update
