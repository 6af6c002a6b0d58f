// The text formats of the update client: base64, semantic versions, RFC 3339
// dates, Content-Length values and the endpoint templates.
#include <gtest/gtest.h>

#include "update/verify/base64.h"
#include "update/check/http_client.h"
#include "update/check/rfc3339.h"
#include "update/check/semver.h"
#include "update/check/update_service.h"

namespace larkspire::update {
namespace {

// decoded_or_error holds the decoded text when ok is true, and the exact error message otherwise.
struct Base64Case {
  std::string input;
  std::string decoded_or_error;
  bool ok;
};

TEST(Base64, DecodesCanonicalInputAndNamesEachFault) {
  // Offsets count from zero, and the symbol is the byte value: the newline in "TW\nFu" is byte 10
  // at offset 2. "TR==" differs from "TQ==" only in bits beyond the one decoded byte, so it is
  // refused as non-canonical.
  const Base64Case cases[] = {
      {"", "", true},
      {"TWFu", "Man", true},
      {"TWE=", "Ma", true},
      {"TQ==", "M", true},
      {"TW\nFu", "Invalid symbol 10, offset 2.", false},
      {"TW-u", "Invalid symbol 45, offset 2.", false},
      {"TQ==TQ==", "Invalid symbol 61, offset 2.", false},
      {"T\xc3\xa9==", "Invalid symbol 195, offset 1.", false},
      {"TWFuT", "Invalid input length: 5", false},
      {"T===", "Invalid input length: 4", false},
      {"TQ", "Invalid padding", false},
      {"TWE", "Invalid padding", false},
      {"TQ=", "Invalid padding", false},
      {"TWFu====", "Invalid padding", false},
      {"TR==", "Invalid last symbol 82, offset 1.", false},
      {"TWF=", "Invalid last symbol 70, offset 2.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto decoded = decode_base64(c.input);
    ASSERT_EQ(decoded.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.decoded_or_error);
      // Accepted input must come back unchanged from the encoder, so only canonical padded forms
      // count as valid.
      EXPECT_EQ(encode_base64(c.decoded_or_error), c.input);
    } else {
      EXPECT_EQ(decoded.error(), c.decoded_or_error);
    }
  }
}

TEST(SemVer, ParsesStrictlyAndRendersBack) {
  // Each valid input must render back unchanged. 18446744073709551615 is the largest 64-bit value,
  // and one more is refused. Leading zeros are refused in the numeric core and numeric pre-release
  // parts, but kept in build metadata and alphanumeric identifiers such as 0A.
  for (const char* valid : {"0.1.10", "1.2.3-beta.1", "1.2.3+build.5", "1.0.0-rc.1+sha.0a1", "1.0.0-0A.is.legal",
                            "18446744073709551615.0.0", "1.0.0+001"}) {
    SCOPED_TRACE(valid);
    const auto parsed = parse_semver(valid);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->to_string(), valid);
  }
  for (const char* invalid : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-01", "1.2.3-",
                              "1.2.3+", "1.2.3-a..b", "1.2.3-a_b", "18446744073709551616.0.0", "1.2.3 ", "-1.2.3"}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(parse_semver(invalid).has_value());
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each version is lower than the next one.
  const char* ascending[] = {
      "0.1.9",          "0.1.10-alpha",   "0.1.10-alpha.1", "0.1.10-alpha.beta", "0.1.10-beta",
      "0.1.10-beta.2",  "0.1.10-beta.11", "0.1.10-rc.1",    "0.1.10",            "0.1.10+build.2",
      "0.1.10+build.10", "0.1.10+build.a", "0.1.10+build.a.1", "0.1.11",         "0.2.0",
      "1.0.0",          "10.0.0",
  };
  // Numeric identifiers compare as numbers (beta.2 < beta.11). compare_with_build orders build
  // metadata after the bare release: build.2 < build.10 < build.a < build.a.1.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto lower = parse_semver(ascending[i]);
    const auto higher = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_TRUE(compare_with_build(*lower, *higher) < 0);
    EXPECT_TRUE(compare_with_build(*higher, *lower) > 0);
  }
  // Build metadata does not take part in precedence itself.
  EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
  // Equality, unlike precedence, does take build metadata into account.
  EXPECT_FALSE(*parse_semver("1.0.0+a") == *parse_semver("1.0.0+b"));
}

TEST(Rfc3339, AcceptsValidDateTimesAndRejectsTheRest) {
  struct Case {
    const char* input;
    const char* normalised;  // nullptr: must be rejected
  };
  // Lower-case t and z become upper-case, trailing fraction zeros are dropped (.250 becomes .25)
  // and fractions are kept to nine digits. Second 60 passes at 23:59 but not at 12:30, and a
  // missing offset or a 24-hour offset is refused.
  const Case cases[] = {
      {"2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z"},
      {"2024-05-01t12:30:00z", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00.250+03:00", "2024-05-01T12:30:00.25+03:00"},
      {"2024-02-29T00:00:00-00:30", "2024-02-29T00:00:00-00:30"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2024-05-01T12:30:00.1234567891Z", "2024-05-01T12:30:00.123456789Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-13-01T00:00:00Z", nullptr},
      {"2024-04-31T00:00:00Z", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T12:30:00", nullptr},
      {"2024-05-01 12:30:00Z", nullptr},
      {"2024-05-01T12:30:00.Z", nullptr},
      {"2024-05-01T12:30:61Z", nullptr},
      {"2024-05-01T12:30:60Z", nullptr},
      {"2024-05-01T12:30:00+24:00", nullptr},
      {"2024-05-01T12:30:00Zjunk", nullptr},
      {"not a date", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = parse_rfc3339(c.input);
    // A null normalised form means parsing must fail; otherwise the rendering must equal it.
    ASSERT_EQ(parsed.has_value(), c.normalised != nullptr);
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), c.normalised);
    }
  }
}

TEST(ContentLength, OnlyPlainDecimalValuesCount) {
  // Surrounding spaces, a trailing CR LF and a leading plus are tolerated. The value must fit in
  // 64 bits, so UINT64_MAX passes and one more fails. A minus sign, inner spaces, hex and trailing
  // non-ASCII bytes are refused.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"1024", 1024},
      {" +42\r\n", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"12 34", std::nullopt},
      {"0x10", std::nullopt},
      {"1\xc2\xa0", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_content_length(value), expected);
  }
}

TEST(EndpointTemplate, EncodesTheVersionAndFillsBothBraceForms) {
  // '+' becomes %2B, and control bytes and bytes from 0x7F up become upper-case %XX, while a space
  // is left as it is.
  EXPECT_EQ(encode_version_for_url("1.2.0+build5"), "1.2.0%2Bbuild5");
  EXPECT_EQ(encode_version_for_url(std::string("a\x01\x7f\xc3\xa9 b", 7)), "a%01%7F%C3%A9 b");

  // Both the literal {{name}} form and its percent-encoded %7B%7B...%7D%7D form are filled, and
  // the version is inserted as given, already encoded.
  const std::string filled = fill_endpoint_template(
      "https://feed.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D.json"
      "?v={{current_version}}&t={{target}}",
      "1.2.0%2Bbuild5", "linux", "x86_64", "app");
  EXPECT_EQ(filled, "https://feed.example/linux/x86_64/app.json?v=1.2.0%2Bbuild5&t=linux");
}

}  // namespace
}  // namespace larkspire::update
