// The update task against the shell's end. The task runs on a worker thread; the shell's
// main thread closes the lifetime once its run loop has ended. From then on no
// installation and no relaunch begins, and closing waits for one that has begun, so the
// process never exits with a half-swapped AppDir and no worker asks for an exit or a
// restart while the main thread is already ending the process.
#pragma once

#include <condition_variable>
#include <mutex>

namespace larkspire::update {

class UpdateLifetime {
 public:
  // Worker: whether the shell is closing (the task then stops at its next step).
  bool closing() const;
  // Worker: an installation begins only while the shell is not closing; answers whether it did.
  bool begin_installation();
  // Worker, after begin_installation answered true: the installation has ended (installed,
  // refused or rolled back). Answers whether a relaunch may follow; when it answers true,
  // call end_relaunch() once the relaunch has been asked for.
  bool end_installation(bool installed);
  void end_relaunch();

  // Main thread, once the run loop has ended: nothing begins from now on; waits for an
  // installation or a relaunch request that has begun.
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool closing_ = false;
  bool busy_ = false;  // an installation or a relaunch request is under way
};

}  // namespace larkspire::update
