// The relaunch helper: its command text, the bundle path rule, and the relaunch end to
// end through a small driver that uses the shell's code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_support.h"
#include "update/install/relaunch.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Relaunch, QuotingAndTheHelperCommand) {
  EXPECT_EQ(shell_quote("/opt/Larkspire.AppDir"), "'/opt/Larkspire.AppDir'");
  EXPECT_EQ(shell_quote("/opt/A'B.AppDir"), "'/opt/A'\\''B.AppDir'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(relaunch_helper_command(4242, "/opt/Larkspire.AppDir"),
            "while /bin/kill -0 4242 2>/dev/null; do /bin/sleep 0.05; done; exec '/opt/Larkspire.AppDir'/AppRun");
}

TEST(Relaunch, TheBundleIsTheAppDirAboveUsrBin) {
  struct Case {
    std::string executable;
    std::optional<std::string> bundle;
  };
  const Case cases[] = {
      {"/opt/Larkspire.AppDir/usr/bin/larkspire-portal", "/opt/Larkspire.AppDir"},
      {"/home/u/.local/opt/A'B.AppDir/usr/bin/larkspire-portal", "/home/u/.local/opt/A'B.AppDir"},
      {"/opt/Larkspire.APPDIR/usr/bin/larkspire-portal", std::nullopt},  // byte-wise, case-sensitive
      {"/opt/Larkspire.appdir/usr/bin/larkspire-portal", std::nullopt},
      {"/opt/.AppDir/usr/bin/larkspire-portal", std::nullopt},  // a dot file has no extension
      {"/opt/Larkspire.AppDir/usr/lib/larkspire-portal", std::nullopt},
      {"/opt/Larkspire.AppDir/bin/larkspire-portal", std::nullopt},
      {"/home/u/larkspire/build/src/platform/linux/larkspire-portal", std::nullopt},
      {"/opt/L\xff.AppDir/usr/bin/larkspire-portal", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_bundle_path(c.executable), c.bundle) << c.executable;
  }
}

TEST(Relaunch, AHelperThatCannotStartReportsTheSystemsText) {
  const auto started = start_detached({"/nonexistent/sh", "-c", "true"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
}

std::string wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = testing::read_file(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return testing::read_file(path);
}

TEST(Relaunch, TheHelperStartsTheBundleAfterTheProcessHasGone) {
  TempDir dir;
  // A quote in the bundle's path must reach the program unchanged.
  const fs::path bundle = dir / "Lark'spire \"x\" $HOME.AppDir";
  fs::create_directories(bundle / "usr/bin");
  const fs::path record = dir / "record";
  testing::write_file(bundle / "AppRun",
                      "#!/bin/sh\n"
                      "if /bin/kill -0 \"$LARKSPIRE_TEST_DRIVER_PID\" 2>/dev/null; then state=alive; else state=gone; fi\n"
                      "echo \"$state $0\" >> '" + record.string() + "'\n");
  fs::permissions(bundle / "AppRun", fs::perms::owner_all);

  const auto result = testing::run_command({LARKSPIRE_RELAUNCH_DRIVER, (bundle / "usr/bin/larkspire-portal").string()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "exit 0, no child\n");
  EXPECT_EQ(wait_for_file(record, std::chrono::seconds(10)), "gone " + (bundle / "AppRun").string() + "\n");
}

TEST(Relaunch, OutsideAnAppDirTheShellRestartsItself) {
  TempDir dir;
  const auto result =
      testing::run_command({LARKSPIRE_RELAUNCH_DRIVER, (dir / "build/src/platform/linux/larkspire-portal").string()});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "restart, no child\n");  // nothing logged either
}

}  // namespace
}  // namespace larkspire::update
