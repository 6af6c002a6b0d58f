#include "update/install/relaunch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unicode_text.h"

namespace larkspire::update {
namespace {

// The update module has no shell dependency; its log lines carry the shell's prefix.
void log_line(const std::string& text) {
  const std::string line = "larkspire-native: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Async-signal-safe: runs between fork and exec.
void report_errno_and_exit(int pipe_fd, int error) {
  [[maybe_unused]] const ssize_t ignored = write(pipe_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::optional<std::string> resolve_bundle_path(const std::filesystem::path& executable) {
  const std::filesystem::path bin = executable.parent_path();
  const std::filesystem::path usr = bin.parent_path();
  const std::filesystem::path bundle = usr.parent_path();
  if (bin.filename() != "bin" || usr.filename() != "usr" || bundle.extension() != ".AppDir") return std::nullopt;
  // A folder named only ".AppDir" has no extension, as a dot file.
  std::string bundle_text = bundle.string();
  if (!text::is_valid_utf8(bundle_text)) return std::nullopt;
  return bundle_text;
}

std::string relaunch_helper_command(long pid, std::string_view bundle_path) {
  return "while /bin/kill -0 " + std::to_string(pid) + " 2>/dev/null; do /bin/sleep 0.05; done; exec " +
         shell_quote(bundle_path) + "/AppRun";
}

Status<std::string> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return unexpected(std::string(std::strerror(EINVAL)));
  // Everything the children need is made before fork: after it, only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The grandchild reports an exec failure through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return unexpected(std::string(std::strerror(errno)));
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return unexpected(std::string(std::strerror(error)));
  }
  if (child == 0) {
    // The intermediate child: a new session, then the helper as its child, then gone, so
    // the helper is adopted by init (or the session's subreaper) and never our zombie.
    close(report[0]);
    if (setsid() < 0) report_errno_and_exit(report[1], errno);
    const pid_t helper = fork();
    if (helper < 0) report_errno_and_exit(report[1], errno);
    if (helper > 0) _exit(0);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) report_errno_and_exit(report[1], errno);
    for (int fd = 0; fd <= 2; ++fd) {
      if (dup2(null_fd, fd) < 0) report_errno_and_exit(report[1], errno);
    }
    // The shell's own descriptors (display connection, sockets) stay with the shell: all
    // of them close on exec, the report pipe with them.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 65536; ++fd) {
        if (fd != report[1]) close(fd);
      }
    }
    execv(args[0], args.data());
    report_errno_and_exit(report[1], errno);
  }
  close(report[1]);
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) return unexpected(std::string(std::strerror(error)));
  return {};
}

const std::optional<std::filesystem::path>& startup_executable_path() {
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return running;
  }();
  return path;
}

void relaunch_after_update(ProcessControl& process, std::optional<std::filesystem::path> executable) {
  if (!executable) executable = startup_executable_path();
  const auto bundle = executable ? resolve_bundle_path(*executable) : std::nullopt;
  if (!bundle) {
    process.restart();
    return;
  }
  const std::string command = relaunch_helper_command(static_cast<long>(getpid()), *bundle);
  const auto started = start_detached({"/bin/sh", "-c", command});
  if (!started) {
    log_line("LaunchServices relaunch helper failed: " + started.error());
    process.restart();
    return;
  }
  process.exit_with_code(0);
}

}  // namespace larkspire::update
