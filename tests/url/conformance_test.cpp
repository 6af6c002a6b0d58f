// The parser against the web-platform-tests URL data (tests/data/url/, see
// SOURCE.md there). Each test walks a whole file and reports every case that
// differs, with its input and base.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "url/url.h"

namespace {

using nlohmann::json;
namespace url = larkspire::url;

// Reads a file from LARKSPIRE_TEST_DATA_DIR/url/. A missing file is recorded as a failure and
// yields an empty array, so the caller's loop runs zero times and its case-count expectation also
// fails. Malformed JSON makes json::parse throw instead of returning.
json load(const std::string& name) {
  std::ifstream file(std::string(LARKSPIRE_TEST_DATA_DIR) + "/url/" + name);
  if (!file) {
    ADD_FAILURE() << "cannot open test data " << name;
    return json::array();
  }
  return json::parse(file);
}

std::string describe(const json& test_case) {
  std::ostringstream out;
  out << "input " << test_case["input"].dump();
  if (test_case.contains("base")) out << " base " << test_case["base"].dump();
  return out.str();
}

// The URL API's view of a parsed URL, by the names the data files use.
std::map<std::string, std::string> getters(const url::Url& parsed) {
  return {
      {"href", parsed.href()},          {"origin", parsed.origin().serialize()},
      {"protocol", parsed.protocol()},  {"username", parsed.username},
      {"password", parsed.password},    {"host", parsed.host_text()},
      {"hostname", parsed.hostname()},  {"port", parsed.port_text()},
      {"pathname", parsed.pathname()},  {"search", parsed.search()},
      {"hash", parsed.hash()},
  };
}

// A case with several mismatched getters adds one to failures, not several.
struct Tally {
  int cases = 0;
  int failures = 0;
};

// Runs one file of urltestdata.json's format.
Tally run_url_test_file(const std::string& name) {
  Tally tally;
  for (const json& test_case : load(name)) {
    // Plain strings in the data files are comments, so they are neither counted nor run.
    if (!test_case.is_object()) continue;  // comments
    ++tally.cases;
    const std::string input = test_case["input"].get<std::string>();
    std::optional<url::Url> result;
    // A null base is treated like an absent one, and the input is parsed on its own.
    if (!test_case.contains("base") || test_case["base"].is_null()) {
      result = url::parse(input);
    } else {
      const auto base = url::parse(test_case["base"].get<std::string>());
      // If the base itself fails to parse, result stays empty, so the case is then handled as a
      // parse failure.
      if (base) result = url::parse(input, &*base);
    }
    // Cases marked as failures only check that parsing was rejected; none of their getters are
    // compared.
    if (test_case.value("failure", false)) {
      if (result) {
        ++tally.failures;
        ADD_FAILURE() << name << ": " << describe(test_case) << " should fail, gave "
                      << result->href();
      }
      continue;
    }
    if (!result) {
      ++tally.failures;
      ADD_FAILURE() << name << ": " << describe(test_case) << " failed, expected "
                    << test_case["href"];
      continue;
    }
    bool case_ok = true;
    for (const auto& [key, actual] : getters(*result)) {
      // Only getters that the case lists as strings are compared. For example, a case without
      // "origin" skips that key.
      if (!test_case.contains(key) || !test_case[key].is_string()) continue;
      const std::string expected = test_case[key].get<std::string>();
      if (actual != expected) {
        case_ok = false;
        ADD_FAILURE() << name << ": " << describe(test_case) << " " << key << " is \"" << actual
                      << "\", expected \"" << expected << "\"";
      }
    }
    // The serialisation reads back as itself.
    const auto reparsed = url::parse(result->href());
    // Parsing href again without a base must give the same href. Otherwise the case fails even
    // when every getter matched.
    if (!reparsed || reparsed->href() != result->href()) {
      case_ok = false;
      ADD_FAILURE() << name << ": " << describe(test_case) << " href " << result->href()
                    << " does not read back as itself";
    }
    // Failed getter and round-trip checks together add at most one to the tally.
    if (!case_ok) ++tally.failures;
  }
  return tally;
}

TEST(UrlConformance, UrlTestData) {
  const Tally tally = run_url_test_file("urltestdata.json");
  // The lower bound catches a data file that loads but has been truncated or emptied.
  EXPECT_GT(tally.cases, 800);
  EXPECT_EQ(tally.failures, 0) << "of " << tally.cases << " cases";
}

// Two small supplementary lists in the same format (long IDN labels, more
// host and path corner cases).
TEST(UrlConformance, SupplementaryUrlTestData) {
  for (const char* name : {"ada_extra_urltestdata.json", "ada_long_urltestdata.json"}) {
    const Tally tally = run_url_test_file(name);
    EXPECT_GT(tally.cases, 0) << name;
    EXPECT_EQ(tally.failures, 0) << name << ": of " << tally.cases << " cases";
  }
}

// Cases of toascii.json that cannot pass with the ICU of this platform, keyed
// by input, with the reason.
const std::map<std::string, std::string>& known_toascii_differences() {
  // A function-local static, so the map is built on the first call and shared afterwards. Keys
  // must equal toascii.json's "input" strings exactly for the lookup below to skip them.
  static const std::map<std::string, std::string> differences = {
      {"look\u180Eout.net", "U+180E is ignored by the UTS #46 table of Unicode 16; ICU 72 (Unicode 15.0) disallows it"},
      {"look\u206Bout.net", "U+206B is ignored by the UTS #46 table of Unicode 16; ICU 72 disallows it"},
      {"\u04C0.com", "U+04C0 is mapped to U+04CF since Unicode 15.1's UTS #46; ICU 72 disallows it"},
      {"\U0002F868.com", "U+2F868 is mapped to U+36FC since Unicode 15.1's UTS #46; ICU 72 disallows it"},
      {"\u2183.com", "U+2183 is mapped to U+2184 since Unicode 15.1's UTS #46; ICU 72 disallows it"},
      {"\u1E9E.com", "U+1E9E is mapped to U+00DF since Unicode 15.1's UTS #46; ICU 72 maps it to \"ss\""},
      {"\u1E9E.foo.com", "U+1E9E is mapped to U+00DF since Unicode 15.1's UTS #46; ICU 72 maps it to \"ss\""},
  };
  return differences;
}

// Domain to ASCII as the URL parser applies it to a special URL's host.
TEST(UrlConformance, ToAscii) {
  int cases = 0, failures = 0, skipped = 0;
  for (const json& test_case : load("toascii.json")) {
    if (!test_case.is_object()) continue;
    ++cases;
    const std::string input = test_case["input"].get<std::string>();
    // Listed inputs still count as cases but are never parsed.
    if (known_toascii_differences().count(input) != 0) {
      ++skipped;
      continue;
    }
    // Wrapping the input as a host of an https URL sends it through the special-scheme host
    // parser. The "/x" path is checked below so that any part of the input spilling into the path
    // is caught.
    const auto result = url::parse("https://" + input + "/x");
    // A null output means the host must be rejected, so any successful parse counts as a failure.
    if (test_case["output"].is_null()) {
      if (result) {
        ++failures;
        ADD_FAILURE() << describe(test_case) << " should fail, gave host " << result->host_text();
      }
      continue;
    }
    const std::string expected = test_case["output"].get<std::string>();
    if (!result) {
      ++failures;
      ADD_FAILURE() << describe(test_case) << " failed, expected " << expected;
      continue;
    }
    if (result->host_text() != expected || result->hostname() != expected ||
        result->pathname() != "/x" || result->href() != "https://" + expected + "/x") {
      ++failures;
      ADD_FAILURE() << describe(test_case) << " gave " << result->href() << ", expected host "
                    << expected;
    }
  }
  EXPECT_GT(cases, 80);
  EXPECT_EQ(failures, 0) << "of " << cases << " cases";
  // Every listed difference must occur in the data. If an entry disappears from toascii.json,
  // skipped falls short and this fails.
  EXPECT_EQ(skipped, static_cast<int>(known_toascii_differences().size()));
}

// The query and the fragment of a special URL percent-encode as UTF-8.
TEST(UrlConformance, PercentEncoding) {
  int cases = 0;
  for (const json& test_case : load("percent-encoding.json")) {
    // Comment strings and entries without a utf-8 output are skipped without being counted.
    if (!test_case.is_object() || !test_case["output"].contains("utf-8")) continue;
    ++cases;
    const std::string input = test_case["input"].get<std::string>();
    const std::string expected = test_case["output"]["utf-8"].get<std::string>();
    // The same input fills the query and the fragment, and each is compared with its "?" or "#"
    // prefix. ASSERT stops the test at the first input that does not parse.
    const auto result = url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(result) << describe(test_case);
    EXPECT_EQ(result->search(), "?" + expected) << describe(test_case);
    EXPECT_EQ(result->hash(), "#" + expected) << describe(test_case);
  }
  // This catches a filter or data change that leaves almost nothing to check.
  EXPECT_GT(cases, 5);
}

}  // namespace
