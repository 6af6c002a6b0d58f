// Feeds untrusted bytes to everything the update client parses: manifests, minisign
// key and signature files (with and without their base64 wrapping), base64, semantic
// versions, RFC 3339 dates and Content-Length values. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"

#include "update/verify/base64.h"
#include "update/check/http_client.h"
#include "update/check/manifest.h"
#include "update/check/rfc3339.h"
#include "update/check/semver.h"
#include "update/verify/signature.h"

using namespace larkspire::update;

namespace {

using larkspire::fuzz::split;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  switch (mode % 5) {
    case 0: {
      const auto manifest = parse_manifest(input);
      if (manifest) {
        // A decoded version renders back to a text that parses to the same version.
        const auto again = parse_semver(manifest->version.to_string());
        check(again && *again == manifest->version);
        if (manifest->pub_date) check(parse_rfc3339(manifest->pub_date->to_string()).has_value());
      }
      break;
    }
    case 1: {
      // The raw files, wrapped as the feed and the settings carry them.
      const auto parts = split(input, 4);
      const std::string signature = encode_base64(parts[0]);
      const std::string pubkey = encode_base64(parts[1]);
      (void)parse_signature(signature);
      (void)parse_public_key(pubkey);
      const auto package = std::span(reinterpret_cast<const std::uint8_t*>(parts[2].data()), parts[2].size());
      (void)verify_package(package, signature, pubkey, parts[3], (mode & 0x80) != 0);
      break;
    }
    case 2: {
      // The texts themselves: base64 errors and not-text values.
      const auto parts = split(input, 3);
      const auto package = std::span(reinterpret_cast<const std::uint8_t*>(parts[2].data()), parts[2].size());
      (void)verify_package(package, parts[0], parts[1], "0.2.0", (mode & 0x80) != 0);
      break;
    }
    case 3: {
      const auto decoded = decode_base64(input);
      if (decoded) check(encode_base64(*decoded) == input);  // only canonical input decodes
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      const auto round_trip = decode_base64(encode_base64(bytes));
      check(round_trip && std::string_view(reinterpret_cast<const char*>(round_trip->data()), round_trip->size()) ==
                              input);
      break;
    }
    default: {
      if (const auto version = parse_semver(input)) check(version->to_string() == input);
      if (const auto date = parse_rfc3339(input)) check(parse_rfc3339(date->to_string()).has_value());
      (void)parse_content_length(input);
      (void)signed_version_of(input);
      break;
    }
  }
  return 0;
}
