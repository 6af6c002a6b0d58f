/*
 * Reloads the web view when WebKit's network process exits. After each finished load, arm scans
 * /proc for a descendant process with the network process's shortened name. It then opens a pidfd
 * on that process and adds a GLib fd source, and the fd becomes readable when the process ends.
 * The watch lives as object data on the view and is deleted with it, which removes the source and
 * closes the fd.
 */
#include "platform/linux/page/network_process_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glib-unix.h>

#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

constexpr std::string_view kNetworkProcessName = "WebKitNetworkPr";  // the kernel keeps 15 characters

struct ProcessEntry {
  pid_t parent = 0;
  std::string name;
};

// /proc/PID/stat: "PID (NAME) STATE PPID ...", where NAME may hold spaces and parentheses.
std::optional<ProcessEntry> read_stat(const std::string& pid) {
  const std::string path = "/proc/" + pid + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  const ssize_t size = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (size <= 0) return std::nullopt;
  const std::string stat(buffer, static_cast<std::size_t>(size));
  const auto open_paren = stat.find('(');
  // Searching for the last ')' keeps a name that itself holds ')' whole.
  const auto close_paren = stat.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren) {
    return std::nullopt;
  }
  int parent = 0;
  // After the name, %*c skips the one-letter state and %d reads the parent PID, the fourth field.
  if (std::sscanf(stat.c_str() + close_paren + 1, " %*c %d", &parent) != 1) return std::nullopt;
  return ProcessEntry{parent, stat.substr(open_paren + 1, close_paren - open_paren - 1)};
}

// The network process among this process's descendants (it may run under a sandbox helper).
std::optional<pid_t> find_network_process() {
  std::map<pid_t, std::vector<std::pair<pid_t, std::string>>> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    // Only all-digit entries under /proc are processes; the rest are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Builds a map from parent PID to its children so the tree below this process can be walked
    // without reading /proc again.
    if (const auto stat = read_stat(name)) children[stat->parent].emplace_back(std::stoi(name), stat->name);
  }
  closedir(proc);
  // Depth-first walk from this process through children of children, so a network process started
  // under a sandbox helper is still found. The first process with a matching name is returned.
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (const auto& [child, name] : children[pid]) {
      if (name == kNetworkProcessName) return child;
      todo.push_back(child);
    }
  }
  return std::nullopt;
}

struct NetworkProcessWatch {
  WebKitWebView* web_view = nullptr;
  int pidfd = -1;
  guint source = 0;

  void stop() {
    if (source != 0) g_source_remove(source);
    source = 0;
    if (pidfd >= 0) close(pidfd);
    pidfd = -1;
  }
  ~NetworkProcessWatch() { stop(); }
};

gboolean on_network_process_ended(gint, GIOCondition, gpointer data) {
  auto& watch = *static_cast<NetworkProcessWatch*>(data);
  // Returning G_SOURCE_REMOVE removes the source. Zeroing the id keeps stop() from removing it a
  // second time.
  watch.source = 0;  // this source ends here
  close(watch.pidfd);
  // With pidfd back at -1, the next finished load, such as the one this reload starts, arms a
  // watch on the new network process.
  watch.pidfd = -1;
  shell::log_line("network process ended; reloading the page");
  webkit_web_view_reload(watch.web_view);
  return G_SOURCE_REMOVE;
}

// Started for each committed page: the network process may be a new one.
void arm(NetworkProcessWatch& watch) {
  // A watch already open on a running process is kept, so a finished load does not scan /proc
  // again.
  if (watch.pidfd >= 0) return;
  const auto pid = find_network_process();
  if (!pid) return;
  // pidfd_open is called through syscall(). The descriptor it returns becomes readable when the
  // process exits.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
  if (pidfd < 0) return;  // an older kernel: no watch
  watch.pidfd = pidfd;
  watch.source = g_unix_fd_add(pidfd, G_IO_IN, on_network_process_ended, &watch);
}

}  // namespace

void watch_network_process(WebKitWebView* web_view) {
  auto* watch = new NetworkProcessWatch;
  watch->web_view = web_view;
  g_object_set_data_full(G_OBJECT(web_view), "larkspire-network-process-watch", watch,
                         +[](gpointer data) { delete static_cast<NetworkProcessWatch*>(data); });
  g_signal_connect(web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) arm(*static_cast<NetworkProcessWatch*>(data));
                   }),
                   watch);
}

}  // namespace larkspire::linux_platform
