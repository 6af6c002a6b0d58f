#include "update/install/launcher_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "common/unique_fd.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntryBytes = 1 << 20;
constexpr std::size_t kMaxIconBytes = 16 << 20;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The whole of a regular file opened from `at`, links not followed. Nothing when it is
// missing, a link or not a regular file (not ours to read).
Result<std::optional<std::string>, std::string> read_regular(int at, const std::string& name, std::size_t limit) {
  const UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::optional<std::string>();
    return unexpected(os_error("cannot open " + name));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return unexpected(os_error("cannot read " + name));
  if (!S_ISREG(info.st_mode)) return std::optional<std::string>();
  if (static_cast<std::uint64_t>(info.st_size) > limit) return unexpected(name + " is too large");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error("cannot read " + name));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit) return unexpected(name + " is too large");
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<std::string>, std::string> read_path(const fs::path& path, std::size_t limit) {
  return read_regular(AT_FDCWD, path.string(), limit);
}

// The folder `name` under `at`, not through a link; created (private) when `create`.
Result<UniqueFd, std::string> open_folder(int at, const std::string& name, bool create) {
  UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT && create) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(os_error("cannot create " + name));
    fd.reset(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return unexpected(os_error("cannot open the folder " + name));
  return fd;
}

// A new file beside `name` (O_EXCL, never through a link) renamed over it, so that a
// reader sees the old or the new file whole.
Status<std::string> replace_file(int at, const std::string& name, const std::string& bytes) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temporary = "." + name + "." + std::to_string(random()) + ".tmp";
    const UniqueFd fd(::openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == EEXIST) continue;
      return unexpected(os_error("cannot create " + temporary));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const std::string error = os_error("cannot write " + temporary);
        ::unlinkat(at, temporary.c_str(), 0);
        return unexpected(error);
      }
      written += static_cast<std::size_t>(put);
    }
    // The mode is set on the descriptor: the umask must not decide what the desktop can read.
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0 || ::renameat(at, temporary.c_str(), at, name.c_str()) != 0) {
      const std::string error = os_error("cannot put " + name + " in place");
      ::unlinkat(at, temporary.c_str(), 0);
      return unexpected(error);
    }
    return {};
  }
  return unexpected("cannot create a temporary file for " + name);
}

struct ExecWord {
  std::string program;  // unquoted
  std::size_t end = 0;  // where the word ends in the raw value
};

// The first word of an Exec value, through both layers of escaping: the value's own
// (\s \n \t \r \\) and the Exec quoting ("…" with \" \` \$ \\).
std::optional<ExecWord> first_exec_word(std::string_view raw) {
  std::size_t i = 0;
  auto next = [&]() -> std::optional<char> {
    if (i >= raw.size()) return std::nullopt;
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char escaped = raw[i + 1];
      i += 2;
      switch (escaped) {
        case 's': return ' ';
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        default: return escaped;
      }
    }
    return raw[i++];
  };
  ExecWord word;
  const std::size_t start = i;
  const auto first = next();
  if (!first) return std::nullopt;
  if (*first == '"') {
    for (;;) {
      auto c = next();
      if (!c) return std::nullopt;  // no closing quote
      if (*c == '"') break;
      if (*c == '\\') {
        c = next();
        if (!c) return std::nullopt;
      }
      word.program += *c;
    }
  } else {
    i = start;
    for (;;) {
      const std::size_t before = i;
      const auto c = next();
      if (!c || *c == ' ') {
        i = before;
        break;
      }
      word.program += *c;
    }
  }
  word.end = i;
  return word;
}

// The Exec value of the [Desktop Entry] group.
std::optional<std::string_view> main_exec_value(std::string_view entry) {
  bool in_main = false;
  while (!entry.empty()) {
    const std::size_t end = entry.find('\n');
    std::string_view line = entry.substr(0, end);
    entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
    if (line.starts_with("[")) {
      in_main = line == "[Desktop Entry]";
    } else if (in_main && line.starts_with("Exec=")) {
      return line.substr(5);
    }
  }
  return std::nullopt;
}

// The AppDir's entry with every Exec program (main entry and actions) replaced by
// `program_raw`, the installation's own, and TryExec dropped (it would name AppRun).
std::string entry_for_installation(std::string_view appdir_entry, std::string_view program_raw) {
  std::string out;
  while (!appdir_entry.empty()) {
    const std::size_t end = appdir_entry.find('\n');
    std::string_view line = appdir_entry.substr(0, end);
    appdir_entry = end == std::string_view::npos ? std::string_view() : appdir_entry.substr(end + 1);
    const bool had_newline = end != std::string_view::npos;
    if (line.starts_with("TryExec=")) continue;
    if (line.starts_with("Exec=")) {
      const std::string_view value = line.substr(5);
      const auto word = first_exec_word(value);
      out += "Exec=";
      out += program_raw;
      if (word) out += value.substr(word->end);
    } else {
      out += line;
    }
    if (had_newline) out += '\n';
  }
  return out;
}

}  // namespace

std::string dbus_service_file(std::string_view app_id, std::string_view program) {
  // The bus reads Exec as a shell would: single quotes keep everything but a quote.
  std::string quoted = "'";
  for (const char c : program) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return "[D-BUS Service]\nName=" + std::string(app_id) + "\nExec=" + quoted + " --gapplication-service\n";
}

std::string desktop_exec_program(std::string_view exec_value) {
  const auto word = first_exec_word(exec_value);
  return word ? word->program : std::string();
}

Result<LauncherRefresh, std::string> refresh_launcher_files(const fs::path& appdir, const fs::path& data_home,
                                                            std::string_view app_id) {
  LauncherRefresh result;
  const std::string entry_name = std::string(app_id) + ".desktop";
  if (!data_home.is_absolute()) return result;
  const UniqueFd data(::open(data_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data) return result;  // no data folder: nothing registered
  auto applications = open_folder(data.get(), "applications", false);
  if (!applications) return result;

  auto registered = read_regular(applications->get(), entry_name, kMaxEntryBytes);
  if (!registered) return unexpected(std::move(registered).error());
  if (!*registered) return result;
  // Only the entry of this installation: another AppDir's, or one a package put there, stays.
  const auto exec = main_exec_value(**registered);
  if (!exec) return result;
  const auto program = first_exec_word(*exec);
  if (!program || fs::path(program->program) != appdir / "AppRun") return result;
  result.registered = true;

  auto shipped = read_path(appdir / entry_name, kMaxEntryBytes);
  if (!shipped) return unexpected(std::move(shipped).error());
  if (*shipped) {
    const std::string wanted = entry_for_installation(**shipped, exec->substr(0, program->end));
    if (wanted != **registered) {
      if (auto put = replace_file(applications->get(), entry_name, wanted); !put) return unexpected(put.error());
      result.entry_updated = true;
    }
    // A launcher starts a DBusActivatable entry through the bus: it needs the service file.
    if (("\n" + **shipped).find("\nDBusActivatable=true") != std::string::npos) {
      const std::string service_name = std::string(app_id) + ".service";
      const std::string service = dbus_service_file(app_id, (appdir / "AppRun").string());
      UniqueFd folder;
      for (const std::string part : {"dbus-1", "services"}) {
        auto next = open_folder(folder ? folder.get() : data.get(), part, true);
        if (!next) return unexpected(std::string("cannot open the D-Bus service folder"));
        folder = std::move(*next);
      }
      auto present = read_regular(folder.get(), service_name, kMaxEntryBytes);
      if (!present || !*present || **present != service) {
        if (auto put = replace_file(folder.get(), service_name, service); !put) return unexpected(put.error());
        result.service_updated = true;
      }
    }
  }

  const fs::path theme = appdir / "usr" / "share" / "icons" / "hicolor";
  std::error_code error;
  for (const auto& size : fs::directory_iterator(theme, error)) {
    if (!size.is_directory(error) || size.is_symlink(error)) continue;
    for (const char* extension : {".png", ".svg"}) {
      const std::string icon_name = std::string(app_id) + extension;
      auto icon = read_path(size.path() / "apps" / icon_name, kMaxIconBytes);
      if (!icon) return unexpected(std::move(icon).error());
      if (!*icon) continue;
      UniqueFd folder;
      bool opened = true;
      for (const std::string& part : {std::string("icons"), std::string("hicolor"), size.path().filename().string(),
                                      std::string("apps")}) {
        auto next = open_folder(folder ? folder.get() : data.get(), part, true);
        if (!next) {
          opened = false;
          break;
        }
        folder = std::move(*next);
      }
      if (!opened) return unexpected("cannot open the icon folder for " + size.path().filename().string());
      auto present = read_regular(folder.get(), icon_name, kMaxIconBytes);
      if (present && *present && **present == **icon) continue;
      if (auto put = replace_file(folder.get(), icon_name, **icon); !put) return unexpected(put.error());
      ++result.icons_updated;
    }
  }
  return result;
}

}  // namespace larkspire::update
