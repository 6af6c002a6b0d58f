// The launcher files of a user's installation follow the AppDir after an update.
#include "update/install/launcher_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
constexpr std::string_view kId = "ru.larkspire.larkspire.portal";

// `desktop_exec_program` undoes the desktop file's string escapes first, then the Exec quoting,
// and returns the first word, or "" when the quoting is broken or the value is empty.
TEST(LauncherFiles, ExecProgramReadsBothLayersOfQuoting) {
  struct Case {
    const char* exec_value;
    const char* program;
  } cases[] = {
      {"AppRun", "AppRun"},
      {"AppRun %U", "AppRun"},
      {"/home/u/.local/opt/Larkspire.AppDir/AppRun", "/home/u/.local/opt/Larkspire.AppDir/AppRun"},
      {R"("/home/u/My Apps/Larkspire.AppDir/AppRun" %U)", "/home/u/My Apps/Larkspire.AppDir/AppRun"},
      // A quote, a dollar and a backslash in the path, as the installer writes them.
      {R"("/home/a\\"b\\$c\\\\d/AppRun")", R"(/home/a"b$c\d/AppRun)"},
      // The value's \s is a space before the words are split: it ends an unquoted word.
      {R"(/home/u/a\sb/AppRun)", "/home/u/a"},
      {R"("/no/closing/quote)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_exec_program(c.exec_value), c.program) << c.exec_value;
  }
}

// An installed AppDir of a newer release and a data folder registered by an older one.
class LauncherFilesInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quotes in a folder name force the registered Exec path to be escaped.
    appdir = dir / "opt" / "My \"Apps\"" / "Larkspire.AppDir";
    data = dir / "share";
    fs::create_directories(appdir / "usr/share/icons/hicolor/32x32/apps");
    fs::create_directories(appdir / "usr/share/icons/hicolor/256x256/apps");
    fs::create_directories(appdir / "usr/share/icons/hicolor/scalable/apps");
    // The shipped entry uses a bare AppRun and has a TryExec line. Both differ from what a
    // registered entry holds.
    write_file(appdir / (std::string(kId) + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=Ларкспайр 2\nExec=AppRun %U\nTryExec=AppRun\n"
               "Icon=ru.larkspire.larkspire.portal\nMimeType=x-scheme-handler/larkspire;\nActions=new;\n\n"
               "[Desktop Action new]\nName=Новое окно\nExec=AppRun --new-window\n");
    write_file(appdir / "usr/share/icons/hicolor/32x32/apps" / (std::string(kId) + ".png"), "new 32");
    write_file(appdir / "usr/share/icons/hicolor/256x256/apps" / (std::string(kId) + ".png"), "new 256");
    write_file(appdir / "usr/share/icons/hicolor/scalable/apps" / (std::string(kId) + ".svg"), "<svg new/>");

    fs::create_directories(data / "applications");
    fs::create_directories(data / "icons/hicolor/32x32/apps");
    // As the installer writes it: the path quoted, " $ ` and \ escaped twice.
    exec = R"(Exec="/)" + escaped((appdir / "AppRun").relative_path().string()) + "\"";
    write_file(entry(), "[Desktop Entry]\nType=Application\nName=Ларкспайр\n" + exec +
                            "\nIcon=ru.larkspire.larkspire.portal\n");
    // Only the 32x32 icon is registered; the 256x256 and scalable ones appear only if a refresh
    // writes them.
    write_file(data / "icons/hicolor/32x32/apps" / (std::string(kId) + ".png"), "old 32");
  }

  static std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
      // Two backslashes go before each of " ` $ \; for example, `a"b` becomes `a\\"b`.
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
      out += c;
    }
    return out;
  }
  fs::path entry() const { return data / "applications" / (std::string(kId) + ".desktop"); }
  fs::path icon(const char* size, const char* extension = ".png") const {
    return data / "icons/hicolor" / size / "apps" / (std::string(kId) + extension);
  }
  Result<LauncherRefresh, std::string> refresh() const { return refresh_launcher_files(appdir, data, kId); }

  TempDir dir;
  fs::path appdir, data;
  std::string exec;
};

TEST_F(LauncherFilesInstalled, EntryAndIconsFollowTheAppDirKeepingTheExecPath) {
  const auto first = refresh();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->registered);
  EXPECT_TRUE(first->entry_updated);
  // The three sizes shipped in the AppDir: 32x32, 256x256 and scalable.
  EXPECT_EQ(first->icons_updated, 3);
  // The shipped Name, MimeType and actions are taken over. Every Exec keeps the registered path
  // with the shipped arguments, and TryExec is dropped.
  EXPECT_EQ(read_file(entry()),
            "[Desktop Entry]\nType=Application\nName=Ларкспайр 2\n" + exec + " %U\n"
            "Icon=ru.larkspire.larkspire.portal\nMimeType=x-scheme-handler/larkspire;\nActions=new;\n\n"
            "[Desktop Action new]\nName=Новое окно\n" + exec + " --new-window\n");
  EXPECT_EQ(read_file(icon("32x32")), "new 32");
  EXPECT_EQ(read_file(icon("256x256")), "new 256");
  EXPECT_EQ(read_file(icon("scalable", ".svg")), "<svg new/>");
  struct stat info {};
  ASSERT_EQ(stat(entry().c_str(), &info), 0);
  // The written entry is 0644, whatever mode a temporary file had.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // No temporary files left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "applications"), fs::directory_iterator()), 1);

  // Up to date: the next start writes nothing.
  const ino_t written = info.st_ino;
  const auto second = refresh();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->entry_updated);
  EXPECT_EQ(second->icons_updated, 0);
  ASSERT_EQ(stat(entry().c_str(), &info), 0);
  // The same inode shows the entry was not rewritten or replaced.
  EXPECT_EQ(info.st_ino, written);
}

TEST_F(LauncherFilesInstalled, ADBusActivatableEntryGetsTheServiceFileThatStartsItsAppRun) {
  const auto shipped = read_file(appdir / (std::string(kId) + ".desktop"));
  write_file(appdir / (std::string(kId) + ".desktop"), shipped + "DBusActivatable=true\n");
  const auto first = refresh();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->service_updated);
  const fs::path service = data / "dbus-1/services" / (std::string(kId) + ".service");
  // The service file points at the AppDir's own AppRun, not at the registered Exec text.
  EXPECT_EQ(read_file(service), dbus_service_file(kId, (appdir / "AppRun").string()));
  const auto second = refresh();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->service_updated);
  // The bus reads the path as one word, quotes and all.
  EXPECT_EQ(dbus_service_file("a.b", "/opt/it's here/AppRun"),
            "[D-BUS Service]\nName=a.b\nExec='/opt/it'\\''s here/AppRun' --gapplication-service\n");
}

TEST_F(LauncherFilesInstalled, FilesThatAreNotThisInstallationsStayAsTheyAre) {
  const fs::path elsewhere = dir / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // Only a linked icon folder is an error; every other case is a quiet "not registered".
    bool error;
  } cases[] = {
      {"an entry of another AppDir",
       [&] { write_file(entry(), "[Desktop Entry]\nExec=\"/opt/Other.AppDir/AppRun\"\n"); }, false},
      {"an entry whose action, not its main Exec, names this AppDir",
       [&] { write_file(entry(), "[Desktop Entry]\nExec=/usr/bin/other\n\n[Desktop Action a]\n" + exec + "\n"); },
       false},
      {"no registered entry", [&] { fs::remove(entry()); }, false},
      {"a registered entry that is a link",
       [&] {
         write_file(elsewhere / "target.desktop", "[Desktop Entry]\n" + exec + "\n");
         fs::remove(entry());
         fs::create_symlink(elsewhere / "target.desktop", entry());
       },
       false},
      {"an applications folder that is a link",
       [&] {
         fs::rename(data / "applications", elsewhere / "applications");
         fs::create_directory_symlink(elsewhere / "applications", data / "applications");
       },
       false},
      {"an icon folder that is a link",
       [&] {
         fs::create_directories(elsewhere / "apps");
         fs::remove_all(data / "icons/hicolor/32x32/apps");
         fs::create_directory_symlink(elsewhere / "apps", data / "icons/hicolor/32x32/apps");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh data and a fresh `elsewhere`; SetUp rewrites the AppDir and the
    // registered files.
    fs::remove_all(data);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    SetUp();
    c.prepare();
    const std::string entry_before = fs::exists(entry()) ? read_file(entry()) : "";
    const auto result = refresh();
    ASSERT_EQ(result.has_value(), !c.error);
    if (!c.error) {
      EXPECT_FALSE(result->registered);
      EXPECT_EQ(fs::exists(entry()) ? read_file(entry()) : "", entry_before);
      // No icon may be added or replaced when the entry is not this installation's.
      EXPECT_FALSE(fs::exists(icon("256x256")));
      EXPECT_FALSE(fs::exists(icon("32x32")) && read_file(icon("32x32")) == "new 32");
    }
    // Nothing was written through a link.
    for (const auto& file : fs::recursive_directory_iterator(elsewhere)) {
      if (file.is_regular_file()) {
        EXPECT_EQ(read_file(file.path()).find("new"), std::string::npos) << file.path();
      }
    }
    if (std::string_view(c.what) == "a registered entry that is a link") {
      // The link itself is not replaced by a regular file.
      EXPECT_TRUE(fs::is_symlink(entry()));
    }
  }
}

}  // namespace
}  // namespace larkspire::update
