// The package signature check: minisign public keys and signatures, carried as
// base64 of the whole key or signature file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/update_error.h"

namespace larkspire::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed" (plain) or "ED" (BLAKE2b-512 pre-hashed)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `pubkey_text`: base64 of the public key file (comment line, key line).
Result<MinisignPublicKey, UpdateError> parse_public_key(std::string_view pubkey_text);
// `signature_text`: base64 of the signature file (four lines).
Result<MinisignSignature, UpdateError> parse_signature(std::string_view signature_text);

// The text after "version:" in the first TAB-separated field of the trusted comment
// that begins with it; nothing when no field does.
std::optional<std::string_view> signed_version_of(std::string_view trusted_comment);

// Verifies `package` against the signature and key texts as the update feed and the
// updater settings carry them, then applies the signed-version rule against
// `announced_version`. Pure: no input or output.
Status<UpdateError> verify_package(std::span<const std::uint8_t> package, std::string_view signature_text,
                                   std::string_view pubkey_text, std::string_view announced_version,
                                   bool require_signed_version);

}  // namespace larkspire::update
