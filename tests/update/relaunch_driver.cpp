// relaunch_driver EXECUTABLE: asks for the relaunch after an update as the shell does,
// with EXECUTABLE standing for the running executable, and reports what the process
// control was asked to do ("exit 0" or "restart") and whether a child was left to it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "update/install/relaunch.h"

namespace {

// The helper must not be this process's child: nothing here would ever reap it.
const char* children_left() {
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? "no child" : "child left";
}

class DriverControl final : public larkspire::update::ProcessControl {
 public:
  void exit_with_code(int code) override {
    std::printf("exit %d, %s\n", code, children_left());
    std::fflush(stdout);
    std::exit(code);
  }
  void restart() override {
    std::printf("restart, %s\n", children_left());
    std::fflush(stdout);
    std::exit(3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The recording AppRun tells by this variable whether this process was still there.
  setenv("LARKSPIRE_TEST_DRIVER_PID", std::to_string(getpid()).c_str(), 1);
  DriverControl control;
  larkspire::update::relaunch_after_update(control, std::filesystem::path(argv[1]));
  return 4;  // not reached: the control exits
}
