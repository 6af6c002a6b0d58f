#include <gtest/gtest.h>

#include "common/json_reader.h"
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

// A NUL byte is no JSON anywhere: not as the end of the text, not between
// tokens, not raw inside a string (JSON's own \u0000 escape stays a value).
TEST(StrictJson, RefusesANulByteWhereverItIs) {
  using namespace std::string_literals;
  for (const std::string& text : {"{\"count\":1}\0junk"s, "{\"count\":1}\0"s, "\0{\"count\":1}"s,
                                  "{\"count\":\0 1}"s, "{\"a\":\"x\0y\"}"s, "[1,\0 2]"s}) {
    const auto parsed = json::parse_strict(text);
    ASSERT_FALSE(parsed.has_value()) << parsed->dump();
    EXPECT_EQ(parsed.error(), "a NUL character is not JSON");
  }
  EXPECT_EQ(json::parse_strict(R"({"a":"x\u0000y"})")->at("a").get<std::string>(), "x\0y"s);
}

TEST(JsonReader, RepeatedKeysAreFoundByTheirObjectsPointer) {
  const auto document = json::read_json(
      R"({"a":1,"a":2,"p":{"x/y":{"k~":[{"d":1,"d":2}],"k":0,"k":1}},"list":[{},{"e":1,"e":1}],"q":{"z":1}})");
  ASSERT_TRUE(document.has_value());
  struct Case {
    std::string_view pointer, key;
    bool repeats;
  } cases[] = {
      {"", "a", true},
      {"", "p", false},
      {"/p/x~1y", "k", true},
      {"/p/x~1y/k~0/0", "d", true},
      {"/list/1", "e", true},
      {"/list/0", "e", false},
      {"/p/x/y", "k", false},      // the slash inside the key is escaped in a pointer
      {"/p/x~1y/k~/0", "d", false},
      {"/q", "z", false},
      {"/p", "k", false},
      {"/list/1/x", "e", false},
  };
  for (const Case& c : cases) EXPECT_EQ(document->key_repeats(c.pointer, c.key), c.repeats) << c.pointer << " " << c.key;
  // The pointer text is only made when asked for.
  ASSERT_EQ(document->repeated_keys.size(), 4u);
  EXPECT_EQ(document->pointer_of(document->repeated_keys[1].first), "/p/x~1y/k~0/0");
  EXPECT_EQ(json::parse_strict(R"({"z":{"b":1,"b":2},"a":1,"a":2})").error(), "duplicate field `b`");
}

TEST(JsonReader, LongKeysAndManyElementsKeepTheirShape) {
  // The shape that used to cost a pointer copy per element.
  const std::string key(100000, 'k');
  std::string text = "{\"" + key + "\":[";
  for (int i = 0; i < 20000; ++i) text += i ? ",{}" : "{}";
  text += "]}";
  const auto document = json::read_json(text);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->value[key].size(), 20000u);
  EXPECT_TRUE(document->repeated_keys.empty());
}

}  // namespace
}  // namespace larkspire
