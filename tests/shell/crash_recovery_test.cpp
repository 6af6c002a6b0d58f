/*
 * Tests CrashRecovery and crash_page_html. CrashRecovery answers each end of the web process with
 * Reload or ShowErrorPage, based on the times of recent ends passed to on_end. crash_page_html
 * fills the error page template with a reason text chosen by the WebProcessEnd value and an
 * escaped reload address.
 */
#include "shell/page/crash_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspire::shell {
namespace {

using std::chrono::seconds;

// The error page comes on the third end inside a 60-second window. Ends at 0, 30 and 60 all
// reload, because by 60 the first has left the window. Ends at 300, 301 and 302 reach the error
// page after a quiet gap, since the old ends have aged out.
TEST(CrashRecovery, ReloadsAtOnceUntilThreeCrashesInAMinute) {
  struct Case {
    std::string what;
    std::vector<int> at_seconds;
    std::vector<CrashResponse> expected;
  } cases[] = {
      {"one crash", {0}, {CrashResponse::Reload}},
      {"three in a row", {0, 5, 10}, {CrashResponse::Reload, CrashResponse::Reload, CrashResponse::ShowErrorPage}},
      {"keeps crashing after the error page", {0, 1, 2, 3},
       {CrashResponse::Reload, CrashResponse::Reload, CrashResponse::ShowErrorPage, CrashResponse::ShowErrorPage}},
      {"spread over more than a minute", {0, 40, 61, 102},
       {CrashResponse::Reload, CrashResponse::Reload, CrashResponse::Reload, CrashResponse::Reload}},
      {"the first leaves the window exactly at 60 s", {0, 30, 60},
       {CrashResponse::Reload, CrashResponse::Reload, CrashResponse::Reload}},
      {"quiet, then crashing again", {0, 1, 300, 301, 302},
       {CrashResponse::Reload, CrashResponse::Reload, CrashResponse::Reload, CrashResponse::Reload,
        CrashResponse::ShowErrorPage}},
  };
  for (const auto& c : cases) {
    CrashRecovery recovery;
    // A default time_point is the clock's epoch, so each time is an offset from it and no real
    // clock is read.
    const CrashRecovery::Clock::time_point start{};
    std::vector<CrashResponse> responses;
    for (int at : c.at_seconds) responses.push_back(recovery.on_end(start + seconds(at)));
    EXPECT_EQ(responses, c.expected) << c.what;
  }
}

// The address is escaped both in the attribute and in the link text, and the placeholder inside it
// is left as written.
TEST(CrashRecovery, TheErrorPageEscapesWhatItShows) {
  const std::string page = crash_page_html("<p>{{REASON}}</p><a href=\"{{RELOAD_URL}}\">{{RELOAD_URL}}</a>",
                                           WebProcessEnd::OutOfMemory,
                                           "https://portal.example/a?b=1&c=\"><script>x</script>{{REASON}}");
  EXPECT_EQ(page,
            "<p>Странице не хватило памяти.</p><a href=\"https://portal.example/a?b=1&amp;c=&quot;&gt;&lt;script&gt;x"
            "&lt;/script&gt;{{REASON}}\">https://portal.example/a?b=1&amp;c=&quot;&gt;&lt;script&gt;x&lt;/script&gt;"
            "{{REASON}}</a>");
}

}  // namespace
}  // namespace larkspire::shell
