/*
 * Tests the media permission layer in three parts. media_origin_to_ask reduces a page address to
 * the origin to ask about, but only when its scheme, host and port match the portal exactly.
 * MediaPermissions remembers one answer per origin and device kind, turns a request into Allow,
 * Deny or Ask, and survives a serialize/parse round trip that keeps only well-formed entries.
 * media_question and media_question_title build the prompt's text and title from a host and the
 * requested devices.
 */
#include "shell/page/media_permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace larkspire::shell {
namespace {

// The origin every case is compared against; the second case shows an explicit port 443 still
// counts as this origin, while 8443 or plain http does not.
constexpr std::string_view kPortal = "https://portal.larkspire.ru";
// The first field of MediaRequest asks for the microphone and the second for the camera, as the
// question texts in the last test confirm.
constexpr MediaRequest kMicrophone{true, false};
constexpr MediaRequest kCamera{false, true};
constexpr MediaRequest kBoth{true, true};

TEST(MediaPermissions, OnlyThePortalsOwnOriginIsAsked) {
  struct Case {
    std::string_view page;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://portal.larkspire.ru/consultation?id=4", "https://portal.larkspire.ru"},
      {"https://portal.larkspire.ru:443/", "https://portal.larkspire.ru"},
      {"http://portal.larkspire.ru/", std::nullopt},
      {"https://portal.larkspire.ru:8443/", std::nullopt},
      {"https://evil.example/", std::nullopt},
      {"https://portal.larkspire.ru.evil.example/", std::nullopt},
      {"larkspire://localhost/index.html", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"not a url", std::nullopt},
  };
  // A host that only starts with the portal's host, a custom scheme, a data URL or unparsable text
  // all give nullopt, so nothing is asked for them.
  for (const auto& c : cases) EXPECT_EQ(media_origin_to_ask(c.page, kPortal), c.expected) << c.page;
}

TEST(MediaPermissions, AnswersAreRememberedPerOriginAndDeviceKind) {
  MediaPermissions permissions;
  // Nothing is remembered yet, so the first decision is to ask.
  EXPECT_EQ(permissions.decide(kPortal, kMicrophone), MediaDecision::Ask);
  permissions.remember(kPortal, kMicrophone, true);
  permissions.remember(kPortal, kCamera, false);
  // An answer stored for another origin must not change any decision for the portal.
  permissions.remember("https://other.example", kBoth, true);
  struct Case {
    std::string_view what;
    MediaRequest request;
    MediaDecision expected;
  } cases[] = {
      {"allowed kind", kMicrophone, MediaDecision::Allow},
      {"refused kind", kCamera, MediaDecision::Deny},
      {"one of two refused", kBoth, MediaDecision::Deny},
      {"nothing asked for", {}, MediaDecision::Deny},
  };
  // The file keeps every answer, and a damaged file keeps only what is whole.
  const MediaPermissions read_back = MediaPermissions::parse(permissions.serialize());
  // Each case is checked in memory and after the text round trip, so the file must carry every
  // answer; a request for no device is denied rather than asked.
  for (const auto& c : cases) {
    EXPECT_EQ(permissions.decide(kPortal, c.request), c.expected) << c.what;
    EXPECT_EQ(read_back.decide(kPortal, c.request), c.expected) << c.what;
  }
  MediaPermissions partly;
  partly.remember(kPortal, kMicrophone, true);
  // Only the microphone is answered here, so a request for both devices still asks; a refusal of
  // either kind would have made it Deny instead.
  EXPECT_EQ(partly.decide(kPortal, kBoth), MediaDecision::Ask);

  // Trace: the garbage line is skipped; the section with a path is not an origin, so its camera
  // line goes; "yes" is not an answer; spaces around key and value and a trailing CR are accepted;
  // an unknown device kind is dropped.
  const MediaPermissions damaged = MediaPermissions::parse(
      "garbage\n[https://portal.larkspire.ru/path]\ncamera=allow\n[https://portal.larkspire.ru]\n"
      "camera=yes\nmicrophone = allow \r\nspeaker=allow\n");
  EXPECT_EQ(damaged.decide(kPortal, kMicrophone), MediaDecision::Allow);
  EXPECT_EQ(damaged.decide(kPortal, kCamera), MediaDecision::Ask);
  // Serializing writes only what parsing kept: one bracketed origin, then one key=value line per
  // device.
  EXPECT_EQ(damaged.serialize(), "[https://portal.larkspire.ru]\nmicrophone=allow\n");
}

TEST(MediaPermissions, TheQuestionNamesTheSiteAndTheDevices) {
  // When both devices are asked for, the camera is named before the microphone in both the
  // question and the title.
  EXPECT_EQ(media_question("portal.larkspire.ru", kMicrophone), "Разрешить доступ к микрофону для portal.larkspire.ru?");
  EXPECT_EQ(media_question("portal.larkspire.ru", kCamera), "Разрешить доступ к камере для portal.larkspire.ru?");
  EXPECT_EQ(media_question("portal.larkspire.ru", kBoth),
            "Разрешить доступ к камере и микрофону для portal.larkspire.ru?");
  EXPECT_EQ(media_question_title("portal.larkspire.ru", kMicrophone), "Микрофон: portal.larkspire.ru");
  EXPECT_EQ(media_question_title("portal.larkspire.ru", kCamera), "Камера: portal.larkspire.ru");
  EXPECT_EQ(media_question_title("portal.larkspire.ru", kBoth), "Камера и микрофон: portal.larkspire.ru");
}

}  // namespace
}  // namespace larkspire::shell
