// `larkspire-update install`: its output, and kill -9 at random moments of real
// installations, after which the bundle is always one whole version.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include "package_builder.h"
#include "test_support.h"
#include "update/install/install.h"

// Declared here so `start_install` can copy the parent's environment entry by entry into the
// child's environment.
extern char** environ;

#ifdef LARKSPIRE_UPDATE_CLI

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;
using testing::build_package;
using testing::ItemType;
using testing::PackageItem;
using testing::snapshot;
using testing::TempDir;

// A bundle of `files` files of 16 KiB in 12 folders, its bytes drawn from `seed`.
std::vector<std::uint8_t> generated_package(int files, unsigned seed) {
  // One generator per call, seeded with `seed`: the same seed always gives the same bytes, so
  // seeds 1 and 2 give two different bundles of the same shape.
  std::mt19937 random(seed);
  // The top folder comes first, so every file's parent chain starts at an entry of the archive.
  std::vector<PackageItem> items = {{"Larkspire.AppDir", ItemType::Directory, "", 0755}};
  for (int i = 0; i < files; ++i) {
    std::string contents(16 * 1024, '\0');
    // Each byte keeps only the low 8 bits of a 32-bit draw. Random bytes barely compress, so the
    // package stays close to the 300 × 16 KiB it unpacks to.
    for (auto& byte : contents) byte = static_cast<char>(random());
    // `i % 12` spreads the files over part0 … part11; for example, file13 lands in part1 and
    // file24 in part0.
    items.push_back({"Larkspire.AppDir/usr/lib/part" + std::to_string(i % 12) + "/file" + std::to_string(i),
                     ItemType::File, contents, 0644});
  }
  return build_package(items);
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  testing::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST(LarkspireUpdateCommand, InstallPrintsOkOrTheErrorsDisplayText) {
  TempDir dir;
  fs::create_directories(dir / "Larkspire.AppDir");
  // The package's top folder is `L.AppDir`, yet its file is expected under `Larkspire.AppDir`: the
  // target keeps its own name.
  write_bytes(dir / "good.tar.gz", build_package({{"L.AppDir/usr/bin/x", ItemType::File, "new", 0755}}));
  write_bytes(dir / "climbing.tar.gz", build_package({{"L.AppDir/../../x", ItemType::File, "new"}}));
  // A 1 MiB file of zeros, which is far above the bound of 1000 bytes that this case passes on the
  // command line.
  write_bytes(dir / "big.tar.gz",
              build_package({{"L.AppDir/zeros", ItemType::File, "", 0644, 1'700'000'000, 1 << 20}}));
  const std::string target = (dir / "Larkspire.AppDir").string();
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
  };
  // Exit code 0 is success, 1 is a refused or failed installation printing the error's text, and 2
  // is a bad command line (a missing `--target`, a bound that is not a number), whose wording is
  // not checked.
  const Case cases[] = {
      {{"--package", (dir / "good.tar.gz").string(), "--target", target}, 0, "ok\n"},
      {{"--package", (dir / "climbing.tar.gz").string(), "--target", target},
       1,
       "refused archive entry `L.AppDir/../../x`: the path is absolute or climbs out with ..\n"},
      {{"--package", (dir / "big.tar.gz").string(), "--target", target, "--max-unpacked-bytes", "1000"},
       1,
       "the package unpacks to more than 1000 bytes\n"},
      {{"--package", (dir / "good.tar.gz").string(), "--target", (dir / "missing").string()},
       1,
       "cannot read `" + (dir / "missing").string() + "`: No such file or directory\n"},
      {{"--package", (dir / "good.tar.gz").string()}, 2, ""},
      {{"--package", (dir / "good.tar.gz").string(), "--target", target, "--max-unpacked-bytes", "many"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {LARKSPIRE_UPDATE_CLI, "install"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = testing::run_command(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    // Output is compared only for exit codes 0 and 1; usage text is left free.
    if (c.exit_code != 2) {
      EXPECT_EQ(result.output, c.output);
    }
  }
  // Only the first case installs, and the refusals after it must leave its file in place.
  EXPECT_EQ(testing::read_file(dir / "Larkspire.AppDir/usr/bin/x"), "new");
}

// Starts the command without waiting for it and returns the child's pid. Every temporary folder
// goes under `temp` because TMPDIR is replaced, so the test can check at the end that nothing is
// left there.
pid_t start_install(const fs::path& package, const fs::path& target, const fs::path& temp) {
  const std::string tmpdir = "TMPDIR=" + temp.string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited TMPDIR is dropped so that the child sees exactly one, the test's.
    if (std::string_view(*e).starts_with("TMPDIR=")) continue;
    env.push_back(*e);
  }
  // `tmpdir` lives until the return, after posix_spawn has already built the child's environment
  // from these pointers.
  env.push_back(const_cast<char*>(tmpdir.c_str()));
  env.push_back(nullptr);
  std::vector<std::string> argv = {LARKSPIRE_UPDATE_CLI, "install", "--package", package.string(), "--target",
                                   target.string()};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout is silenced; stderr still reaches the test's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 means the process did not exit normally (here, SIGKILL ended it), which the loop below
  // counts as a kill that landed mid-run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LarkspireUpdateCommand, KillingAnInstallationAtAnyMomentLeavesOneWholeVersion) {
  TempDir dir;
  const fs::path temp = dir / "tmp";
  const fs::path target = dir / "Larkspire.AppDir";
  fs::create_directories(temp);
  const fs::path packages[2] = {dir / "a.tar.gz", dir / "b.tar.gz"};
  write_bytes(packages[0], generated_package(300, 1));
  write_bytes(packages[1], generated_package(300, 2));

  // The two whole versions, and how long one installation takes.
  testing::Tree versions[2];
  std::chrono::microseconds duration{0};
  fs::create_directories(target);
  // Version 1 is installed first and then version 0, so the target starts the rounds as a whole
  // version and `duration` is the slower of two full runs.
  for (int v : {1, 0}) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_exit(start_install(packages[v], target, temp)), 0);
    duration = std::max(duration, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started));
    versions[v] = snapshot(target);
  }
  ASSERT_NE(versions[0], versions[1]);

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  // Kill moments go up to 120% of a full run; for example, 50 000 µs gives 0 … 60 000 µs, so some
  // kills come after the installer has already finished.
  std::uniform_int_distribution<long> moment(0, duration.count() * 6 / 5);
  int killed_midway = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = start_install(packages[round % 2], target, temp);
    ASSERT_GT(pid, 0);
    // The sleep measures from the spawn, not from the start of the installation.
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    if (wait_exit(pid) == -1) ++killed_midway;
    const auto tree = snapshot(target);
    // The seed is printed so that a failing sequence of kill moments can be replayed.
    ASSERT_TRUE(tree == versions[0] || tree == versions[1]) << "round " << round << ", seed " << seed;
  }
  // Without at least one kill during a run, the rounds would prove nothing about interruption.
  EXPECT_GT(killed_midway, 0);

  // The next installation succeeds and removes what the killed ones left.
  ASSERT_EQ(wait_exit(start_install(packages[1], target, temp)), 0);
  EXPECT_EQ(snapshot(target), versions[1]);
  // Both places where an installation makes its work folder are checked: the temporary folder and
  // the target's parent.
  EXPECT_TRUE(fs::is_empty(temp));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".larkspire-update-")) << entry.path();
  }
}

}  // namespace
}  // namespace larkspire::update

#endif
