#include "update/check/update_lifetime.h"

namespace larkspire::update {

bool UpdateLifetime::closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

bool UpdateLifetime::begin_installation() {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  busy_ = true;
  return true;
}

bool UpdateLifetime::end_installation(bool installed) {
  std::lock_guard lock(mutex_);
  // The relaunch is decided under the same lock as closing: either it begins before the
  // shell closes (and closing waits for it), or it never begins.
  if (installed && !closing_) return true;
  busy_ = false;
  idle_.notify_all();
  return false;
}

void UpdateLifetime::end_relaunch() {
  std::lock_guard lock(mutex_);
  busy_ = false;
  idle_.notify_all();
}

void UpdateLifetime::close() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  idle_.wait(lock, [this] { return !busy_; });
}

}  // namespace larkspire::update
