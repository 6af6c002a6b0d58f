// The package signature check against signatures made by the minisign tool.
#include <gtest/gtest.h>

#include "test_support.h"
#include "update/verify/base64.h"
#include "update/verify/signature.h"

namespace larkspire::update {
namespace {

using testing::other_keys;
using testing::release_keys;
using testing::to_bytes;

const std::string kPackage = "larkspire package bytes\n\x00\x01\x02 and more";

std::string decoded_text(const std::string& base64) {
  const auto bytes = decode_base64(base64);
  return std::string(bytes->begin(), bytes->end());
}

// Rewrites one line (0-based) of a base64-carried minisign file.
std::string with_line(const std::string& base64_file, std::size_t index, const std::string& replacement) {
  std::string text = decoded_text(base64_file);
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  text.replace(start, end - start, replacement);
  return encode_base64(text);
}

std::string without_last_lines(const std::string& base64_file, std::size_t keep) {
  const std::string text = decoded_text(base64_file);
  std::size_t end = 0;
  for (std::size_t i = 0; i < keep; ++i) end = text.find('\n', end) + 1;
  return encode_base64(text.substr(0, end));
}

struct VerifyCase {
  std::string name;
  std::string package;
  std::string signature;
  std::string pubkey;
  std::string announced;
  bool require_signed_version;
  std::string expected_error;  // empty: verifies
};

TEST(VerifyPackage, MinisignSignaturesInBothFormsAndEveryRefusal) {
  const auto& keys = release_keys();
  const std::string versioned = "timestamp:1700000000\tfile:larkspire.tar.gz\tversion:0.2.0";
  const std::string prehashed = keys.sign_bytes(kPackage, versioned);
  const std::string legacy = keys.sign_bytes(kPackage, versioned, /*legacy=*/true);
  const std::string v_prefixed = keys.sign_bytes(kPackage, "timestamp:1700000000\tversion:v0.2.0");
  const std::string unversioned = keys.sign_bytes(kPackage, "timestamp:1700000000\tfile:larkspire.tar.gz");
  const std::string not_semver = keys.sign_bytes(kPackage, "version:nightly-7");
  const std::string from_other_key = other_keys().sign_bytes(kPackage, versioned);
  std::string changed_package = kPackage;
  changed_package[5] ^= 0x01;

  const std::string differs_020_030 =
      "The update was signed for version 0.2.0 but the update endpoint announced version 0.3.0. The endpoint "
      "response may have been tampered with to force installing a different release.";
  const std::string missing_version =
      "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
      "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";

  const std::string pub = keys.pubkey_base64();
  const VerifyCase cases[] = {
      {"prehashed ED form", kPackage, prehashed, pub, "0.2.0", false, ""},
      {"legacy Ed form", kPackage, legacy, pub, "0.2.0", false, ""},
      {"signed version with v", kPackage, v_prefixed, pub, "0.2.0", true, ""},
      {"announced version with v", kPackage, prehashed, pub, "v0.2.0", true, ""},
      {"no version, flag off", kPackage, unversioned, pub, "0.3.0", false, ""},
      {"non-semver identical texts", kPackage, not_semver, pub, "nightly-7", true, ""},
      {"changed byte, ED", changed_package, prehashed, pub, "0.2.0", false, "The signature verification failed"},
      {"changed byte, Ed", changed_package, legacy, pub, "0.2.0", false, "The signature verification failed"},
      {"other key", kPackage, from_other_key, pub, "0.2.0", false,
       "The signature was created with a different key than the one provided"},
      {"third line not a trusted comment", kPackage, with_line(prehashed, 2, "trusted-comment: version:0.2.0"), pub,
       "0.2.0", false, "Invalid encoding in minisign data"},
      {"trusted comment edited", kPackage, with_line(prehashed, 2, "trusted comment: version:0.3.0"), pub, "0.3.0",
       false, "The signature verification failed"},
      {"signature line too short", kPackage, with_line(prehashed, 1, "RUTfhqINho2aVQ=="), pub, "0.2.0", false,
       "Invalid encoding in minisign data"},
      {"global signature line not base64", kPackage, with_line(prehashed, 3, "%%%"), pub, "0.2.0", false,
       "Invalid encoding in minisign data"},
      {"missing fourth line", kPackage, without_last_lines(prehashed, 3), pub, "0.2.0", false,
       "Invalid encoding in minisign data"},
      {"public key without key line", kPackage, prehashed, without_last_lines(pub, 1), "0.2.0", false,
       "Invalid encoding in minisign data"},
      {"signed 0.2.0, announced 0.3.0", kPackage, prehashed, pub, "0.3.0", false, differs_020_030},
      {"signed 0.2.0, announced with build", kPackage, prehashed, pub, "0.2.0+build.1", false,
       "The update was signed for version 0.2.0 but the update endpoint announced version 0.2.0+build.1. The "
       "endpoint response may have been tampered with to force installing a different release."},
      {"no version, flag on", kPackage, unversioned, pub, "0.3.0", true, missing_version},
      {"signature not base64", kPackage, "RWQ!" + prehashed, pub, "0.2.0", false, "Invalid symbol 33, offset 3."},
      {"signature of impossible length", kPackage, "QUFBQ", pub, "0.2.0", false, "Invalid input length: 5"},
      {"signature with stray bits", kPackage, "QUFBQR==", pub, "0.2.0", false,
       "Invalid last symbol 82, offset 5."},
      {"public key with bad padding", kPackage, prehashed, pub.substr(0, pub.size() - 1), "0.2.0", false,
       "Invalid padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified =
        verify_package(to_bytes(c.package), c.signature, c.pubkey, c.announced, c.require_signed_version);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(verified.has_value()) << verified.error().display();
    } else {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().display(), c.expected_error);
    }
  }
}

TEST(VerifyPackage, AlgorithmTagsOutsideTheTwoFormsAreRefused) {
  const auto& keys = release_keys();
  const std::string signature = keys.sign_bytes(kPackage, "version:0.2.0");
  auto raw_line = decode_base64(
      decoded_text(signature).substr(decoded_text(signature).find('\n') + 1, 100));  // line 2, 100 chars = 74 bytes
  ASSERT_TRUE(raw_line.has_value());
  (*raw_line)[1] = 'X';
  const std::string unknown_tag = with_line(signature, 1, encode_base64(*raw_line));
  const auto verified = verify_package(to_bytes(kPackage), unknown_tag, keys.pubkey_base64(), "0.2.0", false);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().display(), "This signature algorithm is not supported by this implementation");

  std::string pub_file = decoded_text(keys.pubkey_base64());
  const std::size_t key_line = pub_file.find('\n') + 1;
  auto key_bytes = decode_base64(pub_file.substr(key_line, 56));
  ASSERT_TRUE(key_bytes.has_value());
  (*key_bytes)[1] = 'D';  // "ED" is a signature form, never a key's tag
  const std::string wrong_key_tag = with_line(keys.pubkey_base64(), 1, encode_base64(*key_bytes));
  const auto refused = verify_package(to_bytes(kPackage), signature, wrong_key_tag, "0.2.0", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "This signature algorithm is not supported by this implementation");
}

TEST(VerifyPackage, ValuesThatAreNotTextGetTheFixedSentence) {
  const auto& keys = release_keys();
  const std::string not_text = encode_base64(std::string("\xff\xfe binary", 9));
  const auto bad_signature = verify_package(to_bytes(kPackage), not_text, keys.pubkey_base64(), "0.2.0", false);
  ASSERT_FALSE(bad_signature.has_value());
  EXPECT_EQ(bad_signature.error().kind(), UpdateErrorKind::NotText);
  EXPECT_EQ(bad_signature.error().display(),
            "The update signature cannot be decoded: it is not UTF-8 text. Provide the base64-encoded contents of "
            "the .minisig signature file that minisign wrote.");

  const auto bad_key = verify_package(to_bytes(kPackage), keys.sign_bytes(kPackage, "x"), not_text, "0.2.0", false);
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().kind(), UpdateErrorKind::NotText);
  EXPECT_NE(bad_key.error().display().find("updater public key"), std::string::npos);
}

TEST(SignedVersion, TheFirstVersionFieldOfTheTrustedComment) {
  EXPECT_EQ(signed_version_of("timestamp:1\tfile:a\tversion:0.2.0"), "0.2.0");
  EXPECT_EQ(signed_version_of("version:1.0.0\tversion:2.0.0"), "1.0.0");
  EXPECT_EQ(signed_version_of("file:version:1.0.0"), std::nullopt);
  EXPECT_EQ(signed_version_of("timestamp:1 version:1.0.0"), std::nullopt);
  EXPECT_EQ(signed_version_of("version:"), "");
}

}  // namespace
}  // namespace larkspire::update

namespace larkspire::update {
namespace {

TEST(PackageVerifier, ThePrehashedFormVerifiesInPieces) {
  const auto& keys = testing::release_keys();
  const std::string package(200000, 'p');
  const std::string prehashed = keys.sign_bytes(package, "version:0.2.0");
  const std::string legacy = keys.sign_bytes(package, "version:0.2.0", /*legacy=*/true);
  const auto bytes = testing::to_bytes(package);
  const std::span<const std::uint8_t> all(bytes);

  auto in_pieces = PackageVerifier::create(prehashed, keys.pubkey_base64());
  ASSERT_TRUE(in_pieces.has_value());
  ASSERT_TRUE(in_pieces->is_prehashed());
  in_pieces->add_chunk(all.subspan(0, 1));
  in_pieces->add_chunk(all.subspan(1, 65535));
  in_pieces->add_chunk(all.subspan(65536));
  EXPECT_TRUE(in_pieces->finish("0.2.0", true).has_value());

  auto one_short = PackageVerifier::create(prehashed, keys.pubkey_base64());
  one_short->add_chunk(all.subspan(0, all.size() - 1));
  const auto refused = one_short->finish("0.2.0", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "The signature verification failed");

  auto whole = PackageVerifier::create(legacy, keys.pubkey_base64());
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->is_prehashed());
  EXPECT_TRUE(whole->verify(all, "0.2.0", false).has_value());
  // Pieces mean nothing to the plain form: it never passes on them.
  auto misused = PackageVerifier::create(legacy, keys.pubkey_base64());
  misused->add_chunk(all);
  EXPECT_FALSE(misused->finish("0.2.0", false).has_value());
}

}  // namespace
}  // namespace larkspire::update
