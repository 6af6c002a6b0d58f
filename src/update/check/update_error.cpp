/*
 * Builds each error by pairing an UpdateErrorKind with its display text, so that callers create
 * errors by name and the update check logs display() unchanged. Most texts are fixed. The others
 * splice in a platform key, a transfer message, a verifier text, versions, a reason or a path
 * given by the caller.
 */
#include "update/check/update_error.h"

namespace larkspire::update {

UpdateError UpdateError::no_endpoints() {
  return {UpdateErrorKind::NoEndpoints, "Updater does not have any endpoints set."};
}

UpdateError UpdateError::insecure_endpoint() {
  return {UpdateErrorKind::InsecureEndpoint,
          "The configured updater endpoint must use a secure protocol like `https`."};
}

UpdateError UpdateError::no_usable_release() {
  return {UpdateErrorKind::NoUsableRelease, "Could not fetch a valid release JSON from the remote"};
}

UpdateError UpdateError::unsupported_architecture() {
  return {UpdateErrorKind::UnsupportedArchitecture,
          "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or "
          "`aarch64`."};
}

UpdateError UpdateError::unsupported_operating_system() {
  return {UpdateErrorKind::UnsupportedOperatingSystem,
          "Unsupported OS, expected one of `linux`, `darwin` or `windows`."};
}

UpdateError UpdateError::no_install_target() {
  return {UpdateErrorKind::NoInstallTarget, "Failed to determine updater package extract path."};
}

// The key "linux-x86_64" gives "the platform `linux-x86_64` was not found in the response
// `platforms` object".
UpdateError UpdateError::platform_key_missing(std::string_view key) {
  return {UpdateErrorKind::PlatformKeyMissing,
          "the platform `" + std::string(key) + "` was not found in the response `platforms` object"};
}

// The two keys appear in the order they were tried: first "linux-x86_64-B" and second
// "linux-x86_64" print as ["linux-x86_64-B", "linux-x86_64"] inside backquotes.
UpdateError UpdateError::no_fallback_key_present(std::string_view first, std::string_view second) {
  return {UpdateErrorKind::NoFallbackKeyPresent,
          "None of the fallback platforms `[\"" + std::string(first) + "\", \"" + std::string(second) +
              "\"]` were found in the response `platforms` object"};
}

UpdateError UpdateError::network(std::string_view message) {
  // Wraps the message in backquotes, so "Feed too large" becomes "`Feed too large`".
  return {UpdateErrorKind::Network, std::string("`").append(message).append("`")};
}

UpdateError UpdateError::signature_invalid(std::string_view verifier_text) {
  // The verifier's text is kept as is, so display() can be compared with the constants such as
  // kVerificationFailed.
  return {UpdateErrorKind::SignatureInvalid, std::string(verifier_text)};
}

UpdateError UpdateError::signed_version_differs(std::string_view signed_version,
                                                std::string_view announced_version) {
  // The signed version comes first in the text and the announced one second, matching the
  // parameter order.
  return {UpdateErrorKind::SignedVersionDiffers,
          "The update was signed for version " + std::string(signed_version) +
              " but the update endpoint announced version " + std::string(announced_version) +
              ". The endpoint response may have been tampered with to force installing a "
              "different release."};
}

UpdateError UpdateError::signed_version_missing() {
  return {UpdateErrorKind::SignedVersionMissing,
          "The update signature does not specify the version it was signed for, which "
          "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
          "`requireSignedVersion`."};
}

UpdateError UpdateError::not_on_same_mount() {
  return {UpdateErrorKind::NotOnSameMount, "temp directory is not on the same mount point as the app"};
}

UpdateError UpdateError::move_into_place_failed() {
  return {UpdateErrorKind::MoveIntoPlace, "Failed to move the new app into place"};
}

// Uses the same MoveIntoPlace kind as move_into_place_failed, so code that branches on kind treats
// both alike; only the text adds the reason.
UpdateError UpdateError::privileged_install_failed(std::string_view reason) {
  return {UpdateErrorKind::MoveIntoPlace, "Failed to move the new app into place: " + std::string(reason)};
}

UpdateError UpdateError::previous_app_left_at(std::string_view path) {
  // The path is where the previous app now lies, which is the only place a user could recover it
  // from.
  return {UpdateErrorKind::PreviousAppLeft,
          "failed to install the update and to restore the previous app, which was left at " + std::string(path)};
}

// io and archive take the text by value and move it in, which keeps a message the caller has
// already built without copying it.
UpdateError UpdateError::io(std::string text) { return {UpdateErrorKind::Io, std::move(text)}; }

UpdateError UpdateError::archive(std::string text) { return {UpdateErrorKind::Archive, std::move(text)}; }

}  // namespace larkspire::update
