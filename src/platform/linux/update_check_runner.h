// The update check on Linux: a main-loop timer starts it 3 s after set-up, a
// worker thread runs it (the feed, the download and the installation never run on
// the main thread), and its prompt is a GTK message dialog on the main thread.
#pragma once

#include <memory>

namespace larkspire::update {
class ProcessControl;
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
  void start(update::ProcessControl& process);

  // The main loop is ending: a prompt that is waiting, or asked later, gets no answer.
  void stop();

 private:
  struct TimerJob;
  std::shared_ptr<PromptDispatcher> dispatcher_;
  unsigned timer_ = 0;
  bool started_ = false;
};

}  // namespace larkspire::linux_platform
