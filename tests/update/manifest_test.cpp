// Decoding the update manifest, including input that comes broken from the network.
#include <gtest/gtest.h>

#include "update/check/manifest.h"

namespace larkspire::update {
namespace {

struct ManifestCase {
  std::string name;
  std::string json;
  std::string expected_error;  // empty: decodes
};

TEST(Manifest, DecodesBothFormsAndNamesEveryDecodingFault) {
  const std::string entry = R"({"url": "https://dl.example/a.tar.gz", "signature": "c2ln"})";
  const ManifestCase cases[] = {
      {"platforms form", R"({"version": "v0.2.0", "notes": "n", "pub_date": "2024-05-01T12:00:00Z",
                             "platforms": {"linux-x86_64": )" + entry + "}}", ""},
      {"flat form", R"({"name": "0.2.0", "url": "https://dl.example/a.tar.gz", "signature": "c2ln"})", ""},
      {"null optional fields", R"({"version": "0.2.0", "notes": null, "pub_date": null, "platforms": null,
                                   "url": "https://dl.example/a", "signature": "s"})", ""},
      {"unknown keys ignored, even repeated", R"({"version": "0.2.0", "x": 1, "x": 2, "platforms": {}})", ""},
      {"missing version", R"({"platforms": {}})", "missing field `version`"},
      {"version and name", R"({"version": "0.2.0", "name": "0.3.0", "platforms": {}})", "duplicate field `version`"},
      {"version twice", R"({"version": "0.2.0", "version": "0.3.0", "platforms": {}})", "duplicate field `version`"},
      {"notes twice", R"({"version": "0.2.0", "notes": "a", "notes": "b", "platforms": {}})",
       "duplicate field `notes`"},
      {"platform url twice", R"({"version": "0.2.0", "platforms": {"linux-x86_64":
          {"url": "https://a.example/", "url": "https://b.example/", "signature": "s"}}})", "duplicate field `url`"},
      {"platform key twice", R"({"version": "0.2.0", "platforms": {"linux-x86_64": )" + entry +
                                 R"(, "linux-x86_64": )" + entry + "}}",
       "duplicate field `linux-x86_64`"},
      {"platform without signature", R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://a/"}}})",
       "missing field `signature`"},
      {"platform without url", R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "missing field `url`"},
      {"relative platform url", R"({"version": "0.2.0", "platforms": {"k": {"url": "/a.tar.gz", "signature": "s"}}})",
       "invalid value for `url`: not an absolute URL"},
      {"flat without url", R"({"version": "0.2.0", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {"flat without url or signature", R"({"version": "0.2.0"})",
       "the `url` field was not set on the updater response"},
      {"flat without signature", R"({"version": "0.2.0", "url": "https://dl.example/a"})",
       "the `signature` field was not set on the updater response"},
      {"bad pub_date", R"({"version": "0.2.0", "pub_date": "yesterday", "platforms": {}})",
       "invalid value for `pub_date`: not an RFC 3339 date-time (expected YYYY-MM-DDTHH:MM:SS with an offset)"},
      {"version not semver", R"({"version": "0.2", "platforms": {}})",
       "invalid value for `version`: expected major.minor.patch version"},
      {"version a number", R"({"version": 2, "platforms": {}})",
       "invalid type: the number 2, expected a version string for `version`"},
      {"huge number as version", R"({"version": 1e400, "platforms": {}})", "<json>"},
      {"platforms an array", R"({"version": "0.2.0", "platforms": []})",
       "invalid type: an array, expected an object for `platforms`"},
      {"not an object", R"(["0.2.0"])", "invalid type: an array, expected the update manifest object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = parse_manifest(c.json);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << decoded.error();
    } else if (c.expected_error == "<json>") {
      EXPECT_FALSE(decoded.has_value());
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.expected_error);
    }
  }
}

TEST(Manifest, KeepsTheAnnouncedValues) {
  const auto decoded = parse_manifest(R"({"version": "vv1.4.0-rc.1+b7", "notes": "Исправления",
      "pub_date": "2024-05-01T12:00:00+03:00",
      "platforms": {"linux-x86_64-app": {"url": "https://dl.example/app.tar.gz", "signature": "c2ln"}},
      "url": "ignored", "signature": 5})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->version.to_string(), "1.4.0-rc.1+b7");
  EXPECT_EQ(decoded->notes, "Исправления");
  EXPECT_EQ(decoded->pub_date->to_string(), "2024-05-01T12:00:00+03:00");
  ASSERT_EQ(decoded->platforms->count("linux-x86_64-app"), 1u);
  EXPECT_EQ(decoded->platforms->at("linux-x86_64-app").url.href(), "https://dl.example/app.tar.gz");
  EXPECT_EQ(decoded->platforms->at("linux-x86_64-app").signature, "c2ln");
}

TEST(Manifest, BrokenJsonFromTheNetworkIsAnErrorValue) {
  const std::string deep_but_allowed = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(read_json(deep_but_allowed).has_value());

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto too_deep = read_json(deep);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "nesting too deep");

  for (const std::string& broken : {
           std::string(R"({"version": "0.2.0")"),                // truncated
           std::string("{\"version\": \"0.2.\xff\"}"),           // invalid UTF-8
           std::string("{\"version\": \"\xed\xa0\x80\"}"),       // a surrogate in UTF-8
           std::string(R"({"version": "0.2.0"} trailing)"),
           std::string(""),
           std::string("<html>not json</html>"),
           std::string(R"({"n": 1e99999})"),
       }) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(read_json(broken).has_value());
  }
  // An integer beyond 64 bits is a number, not a failure; the manifest then refuses its type.
  const auto big = parse_manifest(R"({"version": 123456789012345678901234567890})");
  ASSERT_FALSE(big.has_value());
  EXPECT_NE(big.error().find("expected a version string"), std::string::npos);
}

}  // namespace
}  // namespace larkspire::update
