// The package signature check: minisign public keys and signatures, carried as
// base64 of the whole key or signature file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "common/result.h"
#include "update/check/update_error.h"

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

// The check in steps, for callers that hold a package in pieces: create() decodes the
// key and signature and checks the algorithm and the key id; the "ED" form can then be
// fed chunk by chunk, the "Ed" form needs the whole package at once.
class PackageVerifier {
 public:
  static Result<PackageVerifier, UpdateError> create(std::string_view signature_text, std::string_view pubkey_text);

  // The pre-hashed "ED" form: its message, a BLAKE2b-512 hash, can be computed in pieces.
  bool is_prehashed() const { return prehashed_; }
  // "ED" form only.
  void add_chunk(std::span<const std::uint8_t> chunk);
  // "ED" form only: the two signatures over the chunks added, then the signed-version rule.
  Status<UpdateError> finish(std::string_view announced_version, bool require_signed_version);
  // The global signature over the package's signature and the trusted comment: it needs no
  // package, so a signature file that the key did not make is refused before any work.
  Status<UpdateError> check_trusted_comment() const;
  const std::string& trusted_comment() const { return signature_.trusted_comment; }
  // Either form, over the whole package.
  Status<UpdateError> verify(std::span<const std::uint8_t> package, std::string_view announced_version,
                             bool require_signed_version);

 private:
  PackageVerifier() = default;
  Status<UpdateError> check_signatures(std::span<const std::uint8_t> message, std::string_view announced_version,
                                       bool require_signed_version) const;

  MinisignPublicKey key_;
  MinisignSignature signature_;
  bool prehashed_ = false;
  crypto_generichash_state hash_state_{};
};

// Verifies `package` against the signature and key texts as the update feed and the
// updater settings carry them, then applies the signed-version rule against
// `announced_version`. Pure: no input or output.
Status<UpdateError> verify_package(std::span<const std::uint8_t> package, std::string_view signature_text,
                                   std::string_view pubkey_text, std::string_view announced_version,
                                   bool require_signed_version);

}  // namespace larkspire::update
