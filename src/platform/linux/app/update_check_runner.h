// The update check on Linux: a main-loop timer starts it 3 s after set-up, a
// worker thread runs it (the feed, the download and the installation never run on
// the main thread), and its prompt is a GTK message dialog, only ever shown by the
// main loop on the main thread, over the main window when that window is shown.
#pragma once

#include <functional>
#include <memory>

typedef struct _GtkWindow GtkWindow;

namespace larkspire::update {
class ProcessControl;
class UpdateLifetime;
}

namespace larkspire::linux_platform {

class PromptDispatcher;

class UpdateCheckRunner {
 public:
  UpdateCheckRunner();
  ~UpdateCheckRunner();
  UpdateCheckRunner(const UpdateCheckRunner&) = delete;
  UpdateCheckRunner& operator=(const UpdateCheckRunner&) = delete;

  // Arms the 3 s timer; the check runs once per process. `process` must outlive the
  // worker's use of it: it is only used after the user agreed and the package is installed.
  // `main_window` (main thread) answers the prompt's parent; nullptr: none.
  void start(update::ProcessControl& process, std::function<GtkWindow*()> main_window);

  // On the main thread once the main loop has ended: a prompt that is waiting, or asked
  // later, gets no answer; no installation or relaunch begins from now on, and one that has
  // begun is waited for, so that the process never exits half-way through a swap.
  void stop();

 private:
  struct TimerJob;
  std::shared_ptr<PromptDispatcher> dispatcher_;
  std::shared_ptr<update::UpdateLifetime> lifetime_;
  unsigned timer_ = 0;
  bool started_ = false;
};

}  // namespace larkspire::linux_platform
