/*
 * Tests NotificationClicks, a store that maps unguessable tokens to the extras of a shown
 * notification. issue makes a 32-character lowercase hex token for a key and drops any earlier
 * token of that key; consume returns the extras once and removes the entry. The store keeps at
 * most kKept newest entries, drops entries older than kLifetime during look-ups, and takes its
 * clock and random source from the constructor. serialize and restore carry unused tokens across a
 * restart, leaving out any entry that does not read back exactly as written.
 */
#include "shell/desktop/notification_clicks.h"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// get returns a lambda capturing this, so a FakeClock must outlive every NotificationClicks built
// from it; tests move time by changing now.
struct FakeClock {
  // The same count of seconds as the "issued" value in the restore cases, so that entry is fresh
  // rather than expired.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + 1'800'000'000s;
  NotificationClicks::Clock get() {
    return [this] { return now; };
  }
};

// The extras shape the tests use: an object holding only an href.
json page(std::string_view href) { return json{{"href", href}}; }

TEST(NotificationClicks, TokensAreRandomHexAndActOnlyOnceWithTheirOwnExtras) {
  NotificationClicks clicks;
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    const auto token = clicks.issue("n-" + std::to_string(i), page("/m?c=" + std::to_string(i)));
    ASSERT_TRUE(token.has_value());
    ASSERT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    tokens.insert(*token);
  }
  // Fifty issues for fifty keys give fifty different tokens.
  EXPECT_EQ(tokens.size(), 50u);

  const std::string token = *clicks.issue("tag-9", page("/messages?conversation=9"));
  std::string upper = token;
  // An upper-case copy of the real token, to show the comparison is case-sensitive.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // What another process of the session can send without having seen the notification.
  for (const std::string& forged : {std::string(), std::string(32, '0'), std::string("tag-9"), upper,
                                   token.substr(0, 31), token + "0", std::string("n-1"), token.substr(1) + "g"}) {
    // Empty, all zeros, the key itself, wrong case, one character short or long, and a non-hex
    // character are all refused, and these failed look-ups leave the real token usable.
    EXPECT_EQ(clicks.consume(forged), std::nullopt) << forged;
  }
  EXPECT_EQ(clicks.consume(token), page("/messages?conversation=9"));
  EXPECT_EQ(clicks.consume(token), std::nullopt) << "a token is used once";
}

TEST(NotificationClicks, ANotificationOfTheSameKeyDropsTheEarlierToken) {
  NotificationClicks clicks;
  const std::string first = *clicks.issue("tag-7", page("/a"));
  const std::string other = *clicks.issue("tag-8", page("/b"));
  const std::string replacing = *clicks.issue("tag-7", page("/c"));
  // Re-issuing for "tag-7" removed only its own earlier token; the token of "tag-8" still works.
  EXPECT_EQ(clicks.consume(first), std::nullopt);
  EXPECT_EQ(clicks.consume(replacing), page("/c"));
  EXPECT_EQ(clicks.consume(other), page("/b"));
}

TEST(NotificationClicks, OnlyTheNewestAreKeptAndNoneOutlivesItsLifetime) {
  FakeClock clock;
  NotificationClicks clicks(clock.get());
  std::vector<std::string> tokens;
  // One more than kKept issues, so the oldest entry must give way.
  for (std::size_t i = 0; i <= NotificationClicks::kKept; ++i) {
    tokens.push_back(*clicks.issue("n-" + std::to_string(i), page("/" + std::to_string(i))));
  }
  EXPECT_EQ(clicks.size(), NotificationClicks::kKept);
  EXPECT_EQ(clicks.consume(tokens[0]), std::nullopt) << "the oldest gave way";
  EXPECT_EQ(clicks.consume(tokens[1]), page("/1"));

  // The lifetime check is inclusive: exactly kLifetime after issue the token still works, one
  // second later token 3 has expired.
  clock.now += NotificationClicks::kLifetime;
  EXPECT_EQ(clicks.consume(tokens[2]), page("/2")) << "exactly the lifetime is still inside";
  const std::string fresh = *clicks.issue("later", page("/later"));
  clock.now += 1s;
  EXPECT_EQ(clicks.consume(tokens[3]), std::nullopt);
  // That failed look-up also purged every other expired entry, leaving only the token issued after
  // the jump.
  EXPECT_EQ(clicks.size(), 1u) << "the expired ones went with the look-up";
  EXPECT_EQ(clicks.consume(fresh), page("/later"));
}

TEST(NotificationClicks, WithoutRandomnessNoTokenIsGiven) {
  // The random source fills the span and returns false on failure; issue then returns an error and
  // stores nothing.
  NotificationClicks clicks([] { return std::chrono::system_clock::now(); },
                            [](std::span<std::uint8_t>) { return false; });
  const auto token = clicks.issue("n-1", page("/"));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "no random bytes for the notification's token");
  EXPECT_EQ(clicks.size(), 0u);
}

// A token consumed before serializing stays consumed after restore; an unused one works exactly
// once more.
TEST(NotificationClicks, TokensOfAnEarlierRunWorkOnceAfterARestart) {
  FakeClock clock;
  NotificationClicks earlier(clock.get());
  const std::string used = *earlier.issue("n-1", page("/a"));
  const std::string kept = *earlier.issue("tag-5", json{{"href", "/b"}, {"kind", "mention"}});
  ASSERT_TRUE(earlier.consume(used));

  NotificationClicks later(clock.get());
  later.restore(earlier.serialize());
  EXPECT_EQ(later.consume(used), std::nullopt);
  EXPECT_EQ(later.consume(kept), (json{{"href", "/b"}, {"kind", "mention"}}));
  EXPECT_EQ(later.consume(kept), std::nullopt);
}

// An entry needs a 32-character lowercase hex token, a string key, an integer "issued" and an
// object of extras inside a top-level list; each bad element is skipped on its own, so in the last
// case 5 and null go and the two good entries stay.
TEST(NotificationClicks, WhatDoesNotReadAsWrittenIsLeftOut) {
  const std::string good = std::string(32, 'a');
  const std::string entry = R"({"token":")" + good + R"(","key":"k","issued":1800000000,"extras":{"href":"/x"}})";
  struct Case {
    std::string what;
    std::string text;
    std::size_t kept;
  } cases[] = {
      {"as written", "[" + entry + "]", 1},
      {"empty file", "", 0},
      {"not JSON", "[{\"token\":", 0},
      {"an object instead of a list", entry, 0},
      {"a token of capitals", R"([{"token":")" + std::string(32, 'A') + R"(","key":"k","issued":1,"extras":{}}])", 0},
      {"a short token", R"([{"token":"abc","key":"k","issued":1,"extras":{}}])", 0},
      {"no key", R"([{"token":")" + good + R"(","issued":1,"extras":{}}])", 0},
      {"time as text", R"([{"token":")" + good + R"(","key":"k","issued":"1","extras":{}}])", 0},
      {"time as a fraction", R"([{"token":")" + good + R"(","key":"k","issued":1.5,"extras":{}}])", 0},
      {"extras not an object", R"([{"token":")" + good + R"(","key":"k","issued":1,"extras":"/x"}])", 0},
      {"one bad among good ones", "[" + entry + ",5,null," + entry + "]", 2},
  };
  FakeClock clock;
  for (const auto& c : cases) {
    NotificationClicks clicks(clock.get());
    clicks.restore(c.text);
    EXPECT_EQ(clicks.size(), c.kept) << c.what;
  }
  NotificationClicks clicks(clock.get());
  clicks.restore("[" + entry + "]");
  EXPECT_EQ(clicks.consume(good), page("/x"));

  // Times from the far past or future are read without overflow.
  for (const char* issued : {"-9223372036854775808", "9223372036854775807", "18446744073709551615"}) {
    NotificationClicks odd(clock.get());
    odd.restore(R"([{"token":")" + good + R"(","key":"k","issued":)" + issued + R"(,"extras":{"href":"/y"}}])");
    (void)odd.consume(good);
    EXPECT_EQ(odd.size(), 0u) << issued;
  }
}

}  // namespace
}  // namespace larkspire::shell
