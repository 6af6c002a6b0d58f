/*
 * Parses minisign public-key and signature files, each passed as base64 of the whole file, and
 * verifies packages with libsodium. PackageVerifier::create parses both, requires matching key ids
 * and, for the pre-hashed "ED" form, starts a BLAKE2b-512 state. A caller then either calls verify
 * once with the whole package or feeds add_chunk and calls finish, which works only when
 * pre-hashed. Both end in check_signatures: package signature, then global signature over the
 * trusted comment, then the signed-version rule.
 */
#include "update/verify/signature.h"

#include <optional>
#include <vector>

#include "update/verify/base64.h"
#include "update/check/semver.h"
#include "common/unicode_text.h"

namespace larkspire::update {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
// The decoded key line is a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key; the
// signature line has the same tag and id followed by a 64-byte signature.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

UpdateError invalid_encoding() { return UpdateError::signature_invalid(kInvalidEncoding); }

UpdateError not_text(std::string_view value_name, std::string_view file_kind) {
  return {UpdateErrorKind::NotText,
          "The " + std::string(value_name) +
              " cannot be decoded: it is not UTF-8 text. Provide the base64-encoded contents of the " +
              std::string(file_kind) + " file that minisign wrote."};
}

// The outer base64 layer: the whole file, which must be text.
Result<std::string, UpdateError> decode_file(std::string_view text, std::string_view value_name,
                                             std::string_view file_kind) {
  // A base64 error keeps the decoder's message; a decoded file that is not UTF-8 gets a message
  // naming the value and the expected file kind.
  auto bytes = decode_base64(text);
  if (!bytes) return unexpected(UpdateError(UpdateErrorKind::Base64, bytes.error()));
  std::string file(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(file)) return unexpected(not_text(value_name, file_kind));
  return file;
}

// Lines ended by LF (CR LF tolerated); the last line needs no terminator.
std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b": a final newline adds no empty line, while empty lines in the
  // middle are kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// An inner base64 line of a fixed decoded length.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_fixed(std::string_view line) {
  auto bytes = decode_base64(line);
  // Rejects bad base64 and also valid base64 of the wrong decoded length.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool is_tag(const std::array<std::uint8_t, 2>& algorithm, char first, char second) {
  return algorithm[0] == static_cast<std::uint8_t>(first) && algorithm[1] == static_cast<std::uint8_t>(second);
}

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

// Versions compare as semantic versions when both parse, so "v1.2.0" matches "1.2.0"; if either
// fails to parse, the unstripped texts must match byte for byte.
bool same_signed_version(std::string_view signed_version, std::string_view announced_version) {
  auto signed_semver = parse_semver(strip_leading_v(signed_version));
  auto announced_semver = parse_semver(strip_leading_v(announced_version));
  if (signed_semver && announced_semver) return *signed_semver == *announced_semver;
  return signed_version == announced_version;
}

}  // namespace

Result<MinisignPublicKey, UpdateError> parse_public_key(std::string_view pubkey_text) {
  auto file = decode_file(pubkey_text, "updater public key", ".pub public key");
  if (!file) return unexpected(std::move(file).error());
  const auto lines = split_lines(*file);
  if (lines.size() < 2) return unexpected(invalid_encoding());
  const auto raw = decode_fixed<kPublicKeyBytes>(lines[1]);
  if (!raw) return unexpected(invalid_encoding());
  // Public keys are accepted only with the "Ed" tag; "ED" is meaningful only on signatures.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return unexpected(UpdateError::signature_invalid(kUnsupportedAlgorithm));
  }
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<MinisignSignature, UpdateError> parse_signature(std::string_view signature_text) {
  auto file = decode_file(signature_text, "update signature", ".minisig signature");
  if (!file) return unexpected(std::move(file).error());
  const auto lines = split_lines(*file);
  // Expected lines: untrusted comment (ignored), signature line, trusted comment, global
  // signature.
  if (lines.size() < 4) return unexpected(invalid_encoding());
  const auto raw = decode_fixed<kSignatureBytes>(lines[1]);
  if (!raw) return unexpected(invalid_encoding());
  if (!lines[2].starts_with(kTrustedCommentPrefix)) return unexpected(invalid_encoding());
  const auto global = decode_fixed<64>(lines[3]);
  if (!global) return unexpected(invalid_encoding());

  MinisignSignature signature;
  std::copy(raw->begin(), raw->begin() + 2, signature.algorithm.begin());
  std::copy(raw->begin() + 2, raw->begin() + 10, signature.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), signature.signature.begin());
  // Stored without its prefix, which is the exact text the global signature covers after the
  // signature bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  signature.global_signature = *global;
  return signature;
}

// Fields are split at TABs and the first starting with "version:" wins; e.g.
// "file:app.tar\tversion:1.4.0" gives "1.4.0", and "version:" alone gives an empty version.
std::optional<std::string_view> signed_version_of(std::string_view trusted_comment) {
  constexpr std::string_view kVersionField = "version:";
  while (true) {
    const std::size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

Result<PackageVerifier, UpdateError> PackageVerifier::create(std::string_view signature_text,
                                                             std::string_view pubkey_text) {
  // sodium_init returns a negative value only on failure; a repeated call after success returns 1.
  if (sodium_init() < 0) return unexpected(UpdateError::signature_invalid(kVerificationFailed));

  auto key = parse_public_key(pubkey_text);
  if (!key) return unexpected(std::move(key).error());
  auto signature = parse_signature(signature_text);
  if (!signature) return unexpected(std::move(signature).error());

  PackageVerifier verifier;
  // "ED" signs the BLAKE2b-512 digest of the package, so an unkeyed 64-byte hash state starts
  // here; "Ed" signs the package bytes directly.
  if (is_tag(signature->algorithm, 'E', 'D')) {
    verifier.prehashed_ = true;
    crypto_generichash_init(&verifier.hash_state_, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else if (!is_tag(signature->algorithm, 'E', 'd')) {
    return unexpected(UpdateError::signature_invalid(kUnsupportedAlgorithm));
  }
  // A signature from another key is reported as such before any cryptographic check.
  if (signature->key_id != key->key_id) return unexpected(UpdateError::signature_invalid(kDifferentKey));
  verifier.key_ = *key;
  verifier.signature_ = std::move(*signature);
  return verifier;
}

void PackageVerifier::add_chunk(std::span<const std::uint8_t> chunk) {
  // In plain "Ed" mode chunks are not kept, so streaming cannot verify such signatures and finish
  // rejects them.
  if (prehashed_) crypto_generichash_update(&hash_state_, chunk.data(), chunk.size());
}

Status<UpdateError> PackageVerifier::finish(std::string_view announced_version, bool require_signed_version) {
  if (!prehashed_) return unexpected(UpdateError::signature_invalid(kVerificationFailed));
  static_assert(crypto_generichash_BYTES_MAX == 64, "BLAKE2b-512");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&hash_state_, digest.data(), digest.size());
  return check_signatures(digest, announced_version, require_signed_version);
}

Status<UpdateError> PackageVerifier::verify(std::span<const std::uint8_t> package, std::string_view announced_version,
                                            bool require_signed_version) {
  // In pre-hashed mode the whole package is hashed as one chunk on top of anything already added,
  // so use either verify or add_chunk with finish, not both.
  if (!prehashed_) return check_signatures(package, announced_version, require_signed_version);
  add_chunk(package);
  return finish(announced_version, require_signed_version);
}

Status<UpdateError> PackageVerifier::check_trusted_comment() const {
  // The global signature covers the 64 signature bytes followed by the trusted comment, binding
  // the comment and so its signed version to this signature.
  std::vector<std::uint8_t> global_message(signature_.signature.begin(), signature_.signature.end());
  global_message.insert(global_message.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global_message.data(), global_message.size(),
                                  key_.key.data()) != 0) {
    return unexpected(UpdateError::signature_invalid(kVerificationFailed));
  }
  return {};
}

Status<UpdateError> PackageVerifier::check_signatures(std::span<const std::uint8_t> message,
                                                      std::string_view announced_version,
                                                      bool require_signed_version) const {
  // message is the package itself for "Ed" or its 64-byte digest for "ED".
  if (crypto_sign_verify_detached(signature_.signature.data(), message.data(), message.size(), key_.key.data()) !=
      0) {
    return unexpected(UpdateError::signature_invalid(kVerificationFailed));
  }
  if (auto global = check_trusted_comment(); !global) return global;

  // A version in the trusted comment must match the announced one; without one, the check fails
  // only when require_signed_version is set.
  if (const auto signed_version = signed_version_of(signature_.trusted_comment)) {
    if (!same_signed_version(*signed_version, announced_version)) {
      return unexpected(UpdateError::signed_version_differs(*signed_version, announced_version));
    }
  } else if (require_signed_version) {
    return unexpected(UpdateError::signed_version_missing());
  }
  return {};
}

Status<UpdateError> verify_package(std::span<const std::uint8_t> package, std::string_view signature_text,
                                   std::string_view pubkey_text, std::string_view announced_version,
                                   bool require_signed_version) {
  // One-shot form: builds a verifier and checks a package held entirely in memory.
  auto verifier = PackageVerifier::create(signature_text, pubkey_text);
  if (!verifier) return unexpected(std::move(verifier).error());
  return verifier->verify(package, announced_version, require_signed_version);
}

}  // namespace larkspire::update
