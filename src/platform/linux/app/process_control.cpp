#include "platform/linux/app/process_control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtk/gtk.h>

#include "shell/platform_services.h"
#include "update/install/relaunch.h"

namespace larkspire::linux_platform {
namespace {

// Exit with a code and restart, asked for by the relaunch after an update from any thread.
class ShellProcessControl final : public update::ProcessControl {
 public:
  void exit_with_code(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    // No loop to end: the main thread is ending the process already and returns this code.
    // Never exit here: the caller may be a worker, and exit() beside a main thread that is
    // tearing the application down runs the process's clean-up twice at once.
    if (application_ != nullptr) quit_loop(application_);
  }

  void restart() override {
    std::lock_guard lock(mutex_);
    restart_requested_ = true;
    // Like exit_with_code: without a loop the main thread is already ending and restarts in
    // finish(); execv here, on the caller's thread, would pull the process from under it.
    if (application_ != nullptr) quit_loop(application_);
  }

  void attach(GApplication* application) {
    std::lock_guard lock(mutex_);
    application_ = application;
  }

  // After the loop has ended: the status that run_shell returns, or a restart.
  int finish(int loop_status) {
    bool restart = false;
    std::optional<int> code;
    {
      std::lock_guard lock(mutex_);
      application_ = nullptr;
      restart = restart_requested_;
      code = exit_code_;
    }
    if (restart) {
      start_anew();
      return 1;
    }
    return code.value_or(loop_status);
  }

 private:
  // Closes the windows the normal way (their web views write storage out), then ends the loop.
  static void quit_loop(GApplication* application) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(data)));
          for (GList* item = windows; item != nullptr; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
          g_list_free(windows);
          g_application_quit(G_APPLICATION(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(application), g_object_unref);
  }

  // The running executable again, in this process, with the same arguments and environment.
  static void start_anew() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < cmdline.size();) {
      const std::size_t end = cmdline.find('\0', start);
      arguments.push_back(cmdline.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The installed path, not /proc/self/exe: after an update that names the old, deleted file.
    const auto& executable = update::startup_executable_path();
    execv(executable ? executable->c_str() : "/proc/self/exe", argv.data());
    shell::log_line(std::string("restart failed: ") + std::strerror(errno));
  }

  std::mutex mutex_;
  GApplication* application_ = nullptr;
  std::optional<int> exit_code_;
  bool restart_requested_ = false;
};

ShellProcessControl& process_control() {
  static ShellProcessControl control;  // outlives the detached update task
  return control;
}

}  // namespace

update::ProcessControl& shell_process_control() { return process_control(); }

void attach_process_control(GApplication* application) { process_control().attach(application); }

int finish_process_control(int loop_status) { return process_control().finish(loop_status); }

}  // namespace larkspire::linux_platform
