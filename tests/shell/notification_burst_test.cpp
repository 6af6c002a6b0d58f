/*
 * Tests NotificationBurst, which sits in front of a notification service and reads time from a
 * clock function passed in. In a burst it lets the first three notifications through as separate
 * bubbles and folds later ones into one summary whose title counts the folded ones, while tagged
 * notifications keep replacing their own bubble. The summary title follows the Russian plural
 * rules, and a tap on the summary navigates to the portal root. A quiet gap longer than the window
 * ends folding.
 */
#include "shell/desktop/notification_burst.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "shell/desktop/notifications.h"

namespace larkspire::shell {
namespace {

using namespace std::chrono_literals;
using testing::RecordingNotifications;

// Cases cover all three plural forms: numbers ending in 1 but not 11 (1, 21, 101), ending in 2–4
// but not 12–14, and the rest, including 11–14 and 111–112.
TEST(NotificationBurst, MoreNotificationsTitleTakesTheRussianPluralForm) {
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {1, "Ещё 1 уведомление"},    {2, "Ещё 2 уведомления"},    {4, "Ещё 4 уведомления"},
      {5, "Ещё 5 уведомлений"},    {11, "Ещё 11 уведомлений"},  {12, "Ещё 12 уведомлений"},
      {14, "Ещё 14 уведомлений"},  {21, "Ещё 21 уведомление"},  {22, "Ещё 22 уведомления"},
      {24, "Ещё 24 уведомления"},  {25, "Ещё 25 уведомлений"},  {111, "Ещё 111 уведомлений"},
      {101, "Ещё 101 уведомление"}, {112, "Ещё 112 уведомлений"},
  };
  for (const auto& [count, title] : cases) EXPECT_EQ(more_notifications_title(count), title) << count;
}

// One show within a case: when it happens, its tag, and the title the recording service must
// receive for it.
struct Step {
  std::chrono::milliseconds at;       // since the first request
  std::string tag;                    // "" for none
  std::string shown_title;            // what reached the service
};

// The title "n<number>" tells which request reached the service; a non-empty tag sets the id from
// notification_id_for_tag, so equal tags give equal ids and replace each other.
NotificationRequest request(int number, const std::string& tag) {
  NotificationRequest made;
  made.title = "n" + std::to_string(number);
  if (!tag.empty()) made.id = notification_id_for_tag(tag);
  return made;
}

// From these cases the window lies between 9 s and 10.1 s: a 9 s gap keeps folding, a 10.1 s gap
// after the last bubble or summary starts fresh bubbles. A tagged bubble counts toward the three,
// so after four "chat" shows only two more untagged bubbles fit.
TEST(NotificationBurst, KeepsAFewBubblesFoldsTheRestAndLetsTagsReplaceTheirOwn) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"a burst of six: three bubbles, then one summary that grows",
       {{0ms, "", "n0"}, {10ms, "", "n1"}, {20ms, "", "n2"}, {30ms, "", "Ещё 1 уведомление"},
        {40ms, "", "Ещё 2 уведомления"}, {50ms, "", "Ещё 3 уведомления"}}},
      {"spread out over more than the window: every one is a bubble",
       {{0ms, "", "n0"}, {4s, "", "n1"}, {8s, "", "n2"}, {10100ms, "", "n3"}, {14100ms, "", "n4"}}},
      {"the same tag replaces its bubble and is never folded",
       {{0ms, "chat", "n0"}, {10ms, "chat", "n1"}, {20ms, "chat", "n2"}, {30ms, "chat", "n3"},
        {40ms, "", "n4"}, {50ms, "", "n5"}, {60ms, "", "Ещё 1 уведомление"}, {70ms, "chat", "n7"}}},
      {"folding goes on while the burst does, and a quiet window ends it",
       {{0ms, "", "n0"}, {1ms, "", "n1"}, {2ms, "", "n2"}, {3ms, "", "Ещё 1 уведомление"},
        {9s, "", "Ещё 2 уведомления"}, {18s, "", "Ещё 3 уведомления"}, {28100ms, "", "n6"}}},
      {"a tag seen before the bubbles went out of the window gets a bubble of its own again",
       {{0ms, "a", "n0"}, {1ms, "", "n1"}, {2ms, "", "n2"}, {3ms, "", "Ещё 1 уведомление"},
        {11s, "a", "n4"}}},
  };
  // Each case gets a fresh service and burst; the lambda reads now by reference, so setting now
  // before each show moves the burst's clock.
  for (const auto& c : cases) {
    RecordingNotifications service;
    std::chrono::steady_clock::time_point now{};
    NotificationBurst burst(service, [&] { return now; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      now = std::chrono::steady_clock::time_point{} + step.at;
      bool answered = false;
      // Every show must produce exactly one request at the service and answer with a value, even
      // when folded, because folding replaces the summary rather than dropping the notification.
      burst.show(request(static_cast<int>(i), step.tag), [&](Status<std::string> shown) { answered = shown.has_value(); });
      ASSERT_EQ(service.shown.size(), i + 1) << c.name;
      EXPECT_TRUE(answered) << c.name;
      const NotificationRequest& sent = service.shown.back();
      EXPECT_EQ(sent.title, step.shown_title) << c.name << " step " << i;
    }
  }
}

// Six shows at the same instant: indexes 3 to 5 are summaries that all carry the id derived from
// kSummaryTag, so each replaces the one before.
TEST(NotificationBurst, TheSummaryReplacesItselfAndItsClickOpensThePortal) {
  RecordingNotifications service;
  std::chrono::steady_clock::time_point now{};
  NotificationBurst burst(service, [&] { return now; });
  for (int i = 0; i < 6; ++i) burst.show(request(i, ""), [](Status<std::string>) {});
  const NotificationRequest& first = service.shown[3];
  const NotificationRequest& last = service.shown[5];
  ASSERT_TRUE(first.id && last.id);
  EXPECT_EQ(*first.id, *last.id);
  EXPECT_EQ(*last.id, notification_id_for_tag(NotificationBurst::kSummaryTag));
  EXPECT_EQ(last.title, "Ещё 3 уведомления");
  // The summary body is the title of the newest folded request, n5.
  EXPECT_EQ(last.body, "n5");  // the latest of them
  // Extras hold each value as JSON text, so each one is parsed back into an object before being
  // handed to on_notification_action, the same function a real click goes through.
  std::optional<nlohmann::json> extras = nlohmann::json::object();
  for (const auto& [key, value] : last.extras) (*extras)[key] = nlohmann::json::parse(value);
  std::vector<std::string> navigated;
  on_notification_action("tap", extras, [&](const std::string& href) { navigated.push_back(href); }, [] {});
  EXPECT_EQ(navigated, std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace larkspire::shell
