/*
 * Tests the path from a page's notify request to a NotificationRequest. decode_notify_payload
 * reads a strictly parsed JSON object or five-element array into NativeNotifyPayload and names the
 * faulty field in its errors. prepare_notification checks kind and href, counts the request
 * against a NotifyRateLimiter of thirty per sixty seconds, then trims and cuts the text and builds
 * extras and an id from the tag. Further tests cover the FNV-1a hash behind ids, how
 * on_notification_action routes taps, and markup escaping of bodies for daemons that read it.
 */
#include "shell/desktop/notifications.h"

#include <gtest/gtest.h>

#include "common/strict_json.h"

namespace larkspire::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked; every case text is valid JSON, and the duplicate-key
// case below calls parse_strict itself.
json payload_json(std::string_view text) { return *larkspire::json::parse_strict(text); }

TEST(NotifyPayload, DecodingErrorsNameTheField) {
  struct Case {
    std::string_view text;
    std::string error;  // empty: decodes
  } cases[] = {
      {R"({"kind":"message","title":"t","body":"b","href":"/"})", ""},
      {R"({"kind":"message","title":"t","body":"b","href":"/","tag":null,"extra":1})", ""},
      {R"(["message","t","b","/",null])", ""},
      {R"(["message","t","b","/","tag"])", ""},
      {R"({})", "missing field `kind`"},
      {R"({"title":"t"})", "missing field `kind`"},
      {R"({"kind":"message","body":"b"})", "missing field `title`"},
      {R"({"kind":"message","title":"t","href":"/"})", "missing field `body`"},
      {R"({"kind":"message","title":"t","body":"b"})", "missing field `href`"},
      {R"({"kind":null,"title":"t","body":"b","href":"/"})", "invalid type for field `kind`: null, expected a string"},
      {R"({"kind":"message","title":5,"body":"b","href":"/"})", "invalid type for field `title`: number, expected a string"},
      {R"({"kind":"message","title":"t","body":"b","href":"/","tag":1})", "invalid type for field `tag`: number, expected a string"},
      {R"(["message","t","b","/"])", "invalid length 4, expected 5 elements"},
      {R"("message")", "invalid type: string, expected struct NativeNotifyPayload"},
  };
  // The object form accepts a null tag and ignores unknown fields; the array form needs exactly
  // five elements, in the order kind, title, body, href, tag, and a four-element array is refused.
  for (const auto& c : cases) {
    const auto decoded = decode_notify_payload(payload_json(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.text;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.text;
      EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
  }
  // Duplicate keys are refused when the request is read.
  const auto duplicated = larkspire::json::parse_strict(R"({"payload":{"kind":"a","title":"x","title":"y"}})");
  ASSERT_FALSE(duplicated.has_value());
  EXPECT_EQ(duplicated.error(), "duplicate field `title`");
}

// A hand-moved steady clock; the returned lambda captures this, so the FakeClock must outlive the
// limiter.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  NotifyRateLimiter::Clock get() {
    return [this] { return now; };
  }
};

// A payload that passes every check; only the title can be varied.
NativeNotifyPayload valid(std::string title = "Новое сообщение") {
  return {"message", std::move(title), "Текст", "/messages?conversation=5", std::nullopt};
}

// Trace: 20 at t=0 and 10 at t=30 s fill the 30 slots. At t=60 s the first twenty are exactly 60 s
// old and still count. At 60.001 s they leave, freeing twenty slots while the ten from t=30 s
// still count.
TEST(NotifyRateLimiter, ThirtyInAnySixtySecondsExactlySixtyStillInside) {
  FakeClock clock;
  NotifyRateLimiter limiter(clock.get());
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.try_acquire()) << i;
  clock.now += 30s;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.try_acquire()) << i;
  EXPECT_FALSE(limiter.try_acquire());
  clock.now += 30s;
  EXPECT_FALSE(limiter.try_acquire()) << "exactly 60 s is still inside the window";
  clock.now += 1ms;
  // The first twenty have left the window; the ten later ones still count.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(limiter.try_acquire()) << i;
  EXPECT_FALSE(limiter.try_acquire());
}

// A bad kind (the check is case-sensitive) or a bad href is refused before the limiter counts it,
// so 80 refusals use no slot. A blank title is refused only after counting, so thirty of them fill
// the minute. The result is an error for bad input, and a value holding an empty optional when the
// request is dropped.
TEST(NativeNotify, RequestsCountOncePastKindAndLinkChecksEvenWithEmptyTitles) {
  FakeClock clock;
  NotifyRateLimiter limiter(clock.get());
  NativeNotifyPayload bad_kind = valid();
  bad_kind.kind = "Inbox";
  NativeNotifyPayload bad_href = valid();
  bad_href.href = "//evil.example";
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(prepare_notification(bad_kind, limiter).error(), "Недопустимый тип уведомления");
    EXPECT_EQ(prepare_notification(bad_href, limiter).error(), "Некорректная ссылка уведомления");
  }
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(prepare_notification(valid(" \t "), limiter).error(), "Пустой заголовок уведомления");
  }
  const auto dropped = prepare_notification(valid(), limiter);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(dropped->has_value()) << "the 31st request in the minute is dropped";
}

// Unicode spaces such as the no-break and em space are trimmed. The cut counts characters, not
// bytes: 121 two-byte letters become 120 (240 bytes), and 300 become 240. The href has its dot
// segments resolved and its space percent-encoded, and each extra holds its value as JSON text.
TEST(NativeNotify, TrimsCutsAndCarriesExtras) {
  NotifyRateLimiter limiter;
  std::string title;
  for (int i = 0; i < 121; ++i) title += "Ж";
  std::string body;
  for (int i = 0; i < 300; ++i) body += "ё";
  NativeNotifyPayload payload{"  inbox\u00a0", "\u2003" + title + " ", " " + body, " /a/../b c?x#y ", "  thread-7 "};
  const auto prepared = prepare_notification(payload, limiter);
  ASSERT_TRUE(prepared.has_value() && prepared->has_value());
  const NotificationRequest& request = **prepared;
  EXPECT_EQ(request.title.size(), 120u * 2);
  EXPECT_EQ(request.body.size(), 240u * 2);
  EXPECT_EQ(request.extras, (std::vector<std::pair<std::string, std::string>>{
                                {"href", "\"/b%20c?x#y\""}, {"kind", "\"inbox\""}, {"tag", "\"thread-7\""}}));
  EXPECT_EQ(request.id, notification_id_for_tag("thread-7"));

  NativeNotifyPayload untagged = valid();
  untagged.tag = "   ";
  const auto plain = prepare_notification(untagged, limiter);
  // A tag that trims to nothing gives no id and no tag extra, which leaves only href and kind.
  EXPECT_FALSE((*plain)->id.has_value());
  EXPECT_EQ((*plain)->extras.size(), 2u);
}

// Only a path beginning with a single slash is carried. Scheme-relative and absolute URLs,
// relative paths, backslashes and control characters are all refused with the same message.
TEST(NativeNotify, HrefRule) {
  struct Case {
    std::string_view href;
    std::optional<std::string> carried;
  } cases[] = {
      {"/messages?conversation=5", "\"/messages?conversation=5\""},
      {"/a/../b", "\"/b\""},
      {"/a b", "\"/a%20b\""},
      {"//evil.example/x", std::nullopt},
      {"https://portal.larkspire.ru/x", std::nullopt},
      {"messages", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a\nb", std::nullopt},
  };
  NotifyRateLimiter limiter;
  for (const auto& c : cases) {
    NativeNotifyPayload payload = valid();
    payload.href = std::string(c.href);
    const auto prepared = prepare_notification(payload, limiter);
    if (c.carried) {
      ASSERT_TRUE(prepared.has_value()) << c.href;
      // The href is the first extra, as in the previous test.
      EXPECT_EQ((*prepared)->extras[0].second, *c.carried);
    } else {
      ASSERT_FALSE(prepared.has_value()) << c.href;
      EXPECT_EQ(prepared.error(), "Некорректная ссылка уведомления");
    }
  }
}

// The empty string hashes to the FNV-1a 32-bit offset basis. notification_id_for_tag clears the
// top bit, turning 0xbf9cf968 into 0x3f9cf968, and does the same for "a".
TEST(Fnv1a, KnownVectorsAndBit31Cleared) {
  EXPECT_EQ(fnv1a_32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a_32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(notification_id_for_tag("foobar"), 0x3f9cf968);
  EXPECT_EQ(notification_id_for_tag("a"), 0x640c292c);
  EXPECT_EQ(notification_id_for_tag("thread-7"), notification_id_for_tag("thread-7"));
}

// Only the "tap" action acts. A string href navigates; show-window must be the boolean true; wrong
// types, an empty object or no extras do nothing.
TEST(NotificationClick, ATapNavigatesToItsHrefOrShowsTheWindowForANoticeWithoutPage) {
  struct Case {
    std::string_view action;
    std::optional<json> extras;
    std::string effect;  // "" nothing, "window", else the href navigated to
  } cases[] = {
      {"tap", json{{"href", "/m?c=1"}, {"kind", "message"}}, "/m?c=1"},
      {"tap", json{{"show-window", true}}, "window"},
      {"reply", json{{"href", "/other"}}, ""},
      {"reply", json{{"show-window", true}}, ""},
      {"tap", json{{"show-window", false}}, ""},
      {"tap", json{{"show-window", "true"}}, ""},
      {"tap", json{{"href", 5}}, ""},
      {"tap", json::object(), ""},
      {"tap", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string effect;
    on_notification_action(
        c.action, c.extras, [&](const std::string& href) { effect += href; }, [&] { effect += "window"; });
    EXPECT_EQ(effect, c.effect) << c.action << " " << (c.extras ? c.extras->dump() : "none");
  }
}

// In markup mode <, > and & are escaped and double quotes are left alone; already escaped text is
// escaped again, so &amp; becomes &amp;amp;.
TEST(Notifications, BodiesAreEscapedOnlyForDaemonsThatReadMarkup) {
  const std::string body = "<b>Счёт</b> & <a href=\"https://evil.example/\">оплатить</a> > 5";
  EXPECT_EQ(notification_body_for_daemon(body, true),
            "&lt;b&gt;Счёт&lt;/b&gt; &amp; &lt;a href=\"https://evil.example/\"&gt;оплатить&lt;/a&gt; &gt; 5");
  EXPECT_EQ(notification_body_for_daemon(body, false), body);
  EXPECT_EQ(notification_body_for_daemon("&amp;", true), "&amp;amp;");
}

}  // namespace
}  // namespace larkspire::shell
