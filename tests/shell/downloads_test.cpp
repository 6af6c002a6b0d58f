/*
 * Tests the download rules that need no file system. clean_download_name makes a suggested name
 * fit to store, and numbered_download_name and claim_download_name find a free name through a
 * claim callback. download_refusal decides whether a download may start, and PageDownloadLimiter
 * caps starts per page over a sliding minute. download_complete judges whether the received byte
 * count is whole. The notification helpers build the finished and failed messages, and
 * downloaded_file_to_show reads a click back into a path.
 */
#include "shell/page/downloads.h"

#include <cerrno>
#include <set>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/unicode_text.h"

namespace larkspire::shell {
namespace {

// Slashes and backslashes become underscores, and ASCII and C1 control characters are removed.
// Leading dots and blanks and trailing blanks are trimmed, the invalid byte 0xFF becomes the UTF-8
// replacement character, and a name left empty falls back to FALLBACK_DOWNLOAD_NAME. For example,
// "../../.bashrc" turns into ".._.._.bashrc" and then loses its leading dots.
TEST(DownloadNames, CleaningKeepsTheNameButNotWhatCouldEscapeOrHide) {
  struct Case {
    std::string_view suggested;
    std::string_view cleaned;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Отчёт за март.xlsx", "Отчёт за март.xlsx"},
      {"../../.bashrc", "_.._.bashrc"},
      {"/etc/passwd", "_etc_passwd"},
      {"..\\windows\\evil.exe", "_windows_evil.exe"},
      {"a\nb\tc\x7f" "d.txt", "abcd.txt"},
      {"a\xc2\x85" "b\xc2\x9f.txt", "ab.txt"},  // C1 controls
      {".hidden", "hidden"},
      {" . .. hidden.txt ", "hidden.txt"},
      {"..", std::string_view(FALLBACK_DOWNLOAD_NAME)},
      {"", std::string_view(FALLBACK_DOWNLOAD_NAME)},
      {"   \n ", std::string_view(FALLBACK_DOWNLOAD_NAME)},
      {"bad\xff" "byte.txt", "bad\xef\xbf\xbd" "byte.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.suggested), c.cleaned) << c.suggested;
}

// Names over kMaxDownloadNameBytes are cut to between that limit minus 8 and the limit, without
// splitting a UTF-8 sequence. A short extension, including the two parts of .tar.gz, survives the
// cut, while .toolongextension123 is not kept as an extension.
TEST(DownloadNames, OverLongNamesAreCutAtACharacterBoundaryKeepingTheExtension) {
  struct Case {
    std::string name;
    std::string_view extension;  // what the cut name must end with
  } cases[] = {
      {std::string(300, 'a') + ".pdf", ".pdf"},
      {[] {
         std::string cyrillic;
         for (int i = 0; i < 150; ++i) cyrillic += "ж";  // 2 bytes each
         return "x" + cyrillic + ".tar.gz";
       }(),
       ".tar.gz"},
      {"ж" + std::string(299, 'b'), ""},       // no extension: a plain cut
      {std::string(250, 'c') + ".toolongextension123", ""},
  };
  for (const auto& c : cases) {
    const std::string cleaned = clean_download_name(c.name);
    EXPECT_LE(cleaned.size(), kMaxDownloadNameBytes) << c.name;
    EXPECT_GE(cleaned.size(), kMaxDownloadNameBytes - 8) << c.name;
    EXPECT_TRUE(text::is_valid_utf8(cleaned)) << c.name;
    EXPECT_TRUE(cleaned.ends_with(c.extension)) << cleaned;
    // The first character survives, so the cut is made before the extension rather than at the
    // front.
    EXPECT_EQ(cleaned.substr(0, 1), c.name.substr(0, 1));
  }
  // Only blanks before the extension would be left: the whole name is cut instead.
  EXPECT_EQ(clean_download_name(".." + std::string(300, 'z')).size(), kMaxDownloadNameBytes);
}

// The number goes before the last extension, or before both parts of a .tar.gz in any case. If the
// part after the dot is empty or contains a space, as in "name." or "v2.5 final", the number goes
// at the end. Number 0 returns the name unchanged.
TEST(DownloadNames, NumberedNamesGoBeforeTheExtension) {
  struct Case {
    std::string_view name;
    unsigned number;
    std::string_view numbered;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"README", 2, "README (2)"},
      {"logs.TAR.GZ", 1, "logs (1).TAR.GZ"},
      {"a.b.c.txt", 1, "a.b.c (1).txt"},
      {"Отчёт v2.5 final", 1, "Отчёт v2.5 final (1)"},
      {"name.", 1, "name. (1)"},
      {"download", 3, "download (3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_download_name(c.name, c.number), c.numbered) << c.name;
}

// Names are tried in order, the plain name first, then (1), (2) and so on, and the first that the
// claim accepts is returned. With max_numbers 3 and a.pdf, a (1).pdf and a (2).pdf taken, the
// result is EEXIST. Any other error ends the search at once and is returned.
TEST(DownloadNames, AFinishedDownloadTakesTheFirstFreeNumberAndNeverReplaces) {
  // The folder's names as the atomic claim sees them: a taken name answers EEXIST.
  struct Case {
    std::string_view what;
    std::set<std::string> taken;
    int other_error;  // what a free name answers instead of success, when not 0
    unsigned max_numbers;
    std::variant<std::string, int> outcome;
  } cases[] = {
      {"free", {}, 0, 10, std::string("a.pdf")},
      {"taken", {"a.pdf"}, 0, 10, std::string("a (1).pdf")},
      {"gap kept", {"a.pdf", "a (1).pdf", "a (3).pdf"}, 0, 10, std::string("a (2).pdf")},
      {"all taken", {"a.pdf", "a (1).pdf", "a (2).pdf"}, 0, 3, EEXIST},
      {"other error ends the search", {"a.pdf"}, EXDEV, 10, EXDEV},
  };
  for (const auto& c : cases) {
    std::set<std::string> folder = c.taken;
    std::vector<std::string> tried;
    // The claim callback answers from the set folder: EEXIST when the name is taken, the case's
    // other error if there is one, and otherwise it adds the name and returns 0. Every tried name
    // is recorded.
    const auto claimed = claim_download_name(
        "a.pdf",
        [&](const std::string& name) {
          tried.push_back(name);
          if (folder.contains(name)) return EEXIST;
          if (c.other_error != 0) return c.other_error;
          folder.insert(name);
          return 0;
        },
        c.max_numbers);
    if (const auto* name = std::get_if<std::string>(&c.outcome)) {
      ASSERT_TRUE(claimed) << c.what;
      EXPECT_EQ(*claimed, *name) << c.what;
      // The last name tried must be the one returned, so the search stops at its first success.
      EXPECT_EQ(tried.back(), *name) << c.what;
    } else {
      ASSERT_FALSE(claimed) << c.what;
      EXPECT_EQ(claimed.error(), std::get<int>(c.outcome)) << c.what;
    }
  }
}

// Each start gives a URL, a flag that the rows name as the main view, the page URL, an optional
// referrer and, last, a menu-choice flag. A start is allowed only for http(s) URLs, in the main
// view, on a portal page. The referrer must be the portal's own origin, port included. Without a
// referrer, only portal URLs pass. A user's menu choice lifts the referrer rule but not the
// scheme, view or page rules.
TEST(DownloadStarts, OnlyWebUrlsFromPortalPagesOfTheMainView) {
  const PortalAddress portal = *url::parse("https://portal.example/");
  constexpr std::string_view kPage = "https://portal.example/files";
  struct Case {
    std::string_view what;
    DownloadStart start;
    bool allowed;
  } cases[] = {
      {"portal link", {"https://portal.example/api/files/1", true, kPage, "https://portal.example/files"}, true},
      {"portal page, file on a CDN", {"https://cdn.example/f.zip", true, kPage, "https://portal.example/"}, true},
      {"no referrer, portal file", {"https://portal.example/api/f", true, kPage, std::nullopt}, true},
      {"no referrer, other file", {"https://cdn.example/f.zip", true, kPage, std::nullopt}, false},
      {"embedded player", {"https://www.youtube.com/v.mp4", true, kPage, "https://www.youtube.com/embed/x"}, false},
      {"player asks for a portal file",
       {"https://portal.example/api/f", true, kPage, "https://www.youtube.com/"}, false},
      {"other port", {"https://portal.example/f", true, kPage, "https://portal.example:8443/"}, false},
      {"blob", {"blob:https://portal.example/1d2e", true, kPage, "https://portal.example/"}, false},
      {"data", {"data:text/plain,hi", true, kPage, "https://portal.example/"}, false},
      {"ftp", {"ftp://portal.example/f", true, kPage, "https://portal.example/"}, false},
      {"garbage", {"not a url", true, kPage, std::nullopt}, false},
      {"sign-in popup", {"https://portal.example/f", false, kPage, "https://portal.example/"}, false},
      {"on the connection page", {"https://portal.example/f", true, "larkspire://localhost/index.html",
                                  "https://portal.example/"}, false},
      {"on a sign-in page", {"https://portal.example/f", true, "https://passport.yandex.ru/auth",
                             "https://portal.example/"}, false},
      {"user's menu choice", {"https://cdn.example/f.zip", true, kPage, std::nullopt, true}, true},
      {"user's menu choice, in a player frame", {"https://www.youtube.com/v", true, kPage,
                                                 "https://www.youtube.com/", true}, true},
      {"user's menu choice of a blob", {"blob:https://portal.example/1", true, kPage, std::nullopt, true}, false},
      {"user's menu choice in a popup", {"https://portal.example/f", false, kPage, std::nullopt, true}, false},
  };
  for (const auto& c : cases) {
    const auto refusal = download_refusal(c.start, portal);
    // The message shows the refusal reason, or "allowed" when there is none.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.what << ": " << refusal.value_or("allowed");
  }
}

// kLimit starts are made one second apart, at 0 through 19 seconds. At exactly 60 seconds the
// start at 0 still counts, so the limiter refuses. A millisecond later it has left the window and
// exactly one slot is free, because the start at 1 second still counts.
TEST(DownloadStarts, PagesStartAtMostTwentyDownloadsAMinute) {
  std::chrono::steady_clock::time_point now{};
  // The limiter reads time only through this lambda, so the test advances now by hand.
  PageDownloadLimiter limiter([&] { return now; });
  for (std::size_t i = 0; i < PageDownloadLimiter::kLimit; ++i) {
    EXPECT_TRUE(limiter.try_acquire()) << i;
    now += std::chrono::seconds(1);
  }
  EXPECT_FALSE(limiter.try_acquire());
  // Sixty seconds after the first is still inside the window; a moment later it has left it.
  now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(60);
  EXPECT_FALSE(limiter.try_acquire());
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(limiter.try_acquire());
  EXPECT_FALSE(limiter.try_acquire());
}

// With an announced length and no content encoding, the received count must equal it exactly,
// whether too short, zero or one byte over. The rows accept 5 bytes when no length was announced,
// and 4000 bytes against 1000 when the body is encoded.
TEST(DownloadStarts, AFinishedDownloadIsWholeOnlyWithTheAnnouncedLength) {
  struct Case {
    std::optional<std::uint64_t> announced;
    bool encoded;
    std::uint64_t received;
    bool complete;
  } cases[] = {
      {1000, false, 1000, true},  {1000, false, 999, false}, {1000, false, 0, false},
      {1000, false, 1001, false}, {0, false, 0, true},       {std::nullopt, false, 5, true},
      {1000, true, 4000, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_complete(c.announced, c.encoded, c.received), c.complete)
        << c.announced.value_or(0) << " " << c.encoded << " " << c.received;
  }
}

// A finished download's notification has no id and carries one extra holding JSON text. On a tap,
// downloaded_file_to_show reads the saved path back from it. A dismiss, a portal notification's
// extras, a download key holding a number, or no extras at all give nothing.
TEST(DownloadNotifications, FinishedOnesShowTheFileOnClickFailedOnesNothing) {
  const auto finished = download_finished_notification("report (1).pdf", "/home/u/Загрузки/report (1).pdf");
  EXPECT_EQ(finished.title, "Файл загружен");
  EXPECT_EQ(finished.body, "report (1).pdf");
  EXPECT_FALSE(finished.id.has_value());
  ASSERT_EQ(finished.extras.size(), 1u);
  // The extras object is rebuilt from the single key and its parsed JSON text, the form
  // downloaded_file_to_show is given.
  const auto extras = nlohmann::json::object({{finished.extras[0].first,
                                               nlohmann::json::parse(finished.extras[0].second)}});
  EXPECT_EQ(downloaded_file_to_show("tap", extras), "/home/u/Загрузки/report (1).pdf");
  EXPECT_EQ(downloaded_file_to_show("dismiss", extras), std::nullopt);

  const auto failed = download_failed_notification("report.pdf");
  EXPECT_EQ(failed.title, "Не удалось загрузить файл");
  EXPECT_EQ(failed.body, "report.pdf");
  // A failed download carries no extras, so clicking its notification has no file to show.
  EXPECT_TRUE(failed.extras.empty());

  // A portal notification (an href, no path) is not a download's.
  EXPECT_EQ(downloaded_file_to_show("tap", nlohmann::json({{"href", "/inbox"}, {"kind", "inbox"}})), std::nullopt);
  EXPECT_EQ(downloaded_file_to_show("tap", nlohmann::json({{"download", 5}})), std::nullopt);
  EXPECT_EQ(downloaded_file_to_show("tap", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace larkspire::shell
