// The update client's errors: a kind to branch on and the display text that
// the update check logs.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::update {

enum class UpdateErrorKind {
  NoEndpoints,
  InsecureEndpoint,
  NoUsableRelease,
  UnsupportedArchitecture,
  UnsupportedOperatingSystem,
  NoInstallTarget,
  PlatformKeyMissing,
  NoFallbackKeyPresent,
  Network,             // a message of our own about the transfer, shown in backquotes
  NotText,             // a base64 value that decodes to bytes that are not UTF-8
  SignatureInvalid,    // the minisign verifier's texts
  Base64,
  SignedVersionDiffers,
  SignedVersionMissing,
  Io,
  Http,                // the HTTP client failed to send or to read a body
  Url,
  Json,                // a body that is not JSON, or a manifest that does not decode
  SemVer,
  Settings,            // the updater settings could not be read
  NotOnSameMount,      // no folder for the temporary directories on the install target's device
  MoveIntoPlace,       // the new bundle could not be put in place; the old one is still there
  PreviousAppLeft,     // the new bundle failed and the old one could only be kept elsewhere
  Archive,             // the package could not be unpacked (the archive reader's or our own text)
  PackageManaged,      // installed by the package manager, which updates it: not an error to report
};

class UpdateError {
 public:
  UpdateError() = default;
  UpdateError(UpdateErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  UpdateErrorKind kind() const { return kind_; }
  const std::string& display() const { return text_; }

  static UpdateError no_endpoints();
  static UpdateError insecure_endpoint();
  static UpdateError no_usable_release();
  static UpdateError unsupported_architecture();
  static UpdateError unsupported_operating_system();
  static UpdateError no_install_target();
  static UpdateError platform_key_missing(std::string_view key);
  static UpdateError no_fallback_key_present(std::string_view first, std::string_view second);
  static UpdateError network(std::string_view message);
  static UpdateError signature_invalid(std::string_view verifier_text);
  static UpdateError signed_version_differs(std::string_view signed_version,
                                            std::string_view announced_version);
  static UpdateError signed_version_missing();
  // Bundle installation.
  static UpdateError not_on_same_mount();
  static UpdateError move_into_place_failed();
  // The administrator's installation ran and refused or failed; the old bundle is in place.
  static UpdateError privileged_install_failed(std::string_view reason);
  static UpdateError previous_app_left_at(std::string_view path);
  static UpdateError io(std::string text);
  static UpdateError archive(std::string text);

 private:
  UpdateErrorKind kind_ = UpdateErrorKind::Io;
  std::string text_;
};

// The minisign verifier's texts.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

}  // namespace larkspire::update
