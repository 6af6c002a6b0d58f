#include <gtest/gtest.h>

#include "common/strict_json.h"
#include "common/unicode_text.h"

namespace larkspire {
namespace {

TEST(UnicodeText, TrimsWhiteSpacePropertyOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a", "a"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
      {"\xff a ", "\xff a"},               // invalid bytes stop the trim, never crash
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.in), c.out);
}

TEST(UnicodeText, CutsByScalarValues) {
  EXPECT_EQ(text::take_scalars("Жёлтый", 3), "Жёл");
  EXPECT_EQ(text::take_scalars("a😀b", 2), "a😀");
  EXPECT_EQ(text::take_scalars("ab", 5), "ab");
  EXPECT_TRUE(text::is_valid_utf8("Жёлтый😀"));
  for (std::string_view bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(text::is_valid_utf8(bad));
  }
}

TEST(StrictJson, RefusesDuplicatesDeepNestingAndBadText) {
  EXPECT_EQ(json::parse_strict(R"({"a":{"b":1,"b":2}})").error(), "duplicate field `b`");
  EXPECT_TRUE(json::parse_strict(R"([{"b":1},{"b":2}])").has_value());
  EXPECT_EQ(json::parse_strict(std::string(200, '[') + std::string(200, ']')).error(), "nesting too deep");
  EXPECT_FALSE(json::parse_strict("{\"a\":\"\xff\"}").has_value());
  EXPECT_FALSE(json::parse_strict(R"({"a":"\ud800"})").has_value());
  EXPECT_FALSE(json::parse_strict("{} trailing").has_value());
  const auto big = json::parse_strict(R"({"n":1e400})");
  EXPECT_FALSE(big.has_value());
}

}  // namespace
}  // namespace larkspire
