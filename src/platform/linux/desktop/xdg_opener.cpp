/*
 * Runs xdg-open on a URL without blocking the main loop and calls the caller's callback exactly
 * once. A heap PendingOpen holds that callback, the process and a timer, and on_exit takes
 * ownership and frees it. A clean exit, or a process still running after five seconds, counts as
 * success.
 */
#include "platform/linux/desktop/xdg_opener.h"

#include <gio/gio.h>

#include "platform/linux/support/glib_ptr.h"

namespace larkspire::linux_platform {
namespace {

constexpr guint kStillRunningAfterMs = 5000;

// Owned by the exit callback; the time-out only answers early.
struct PendingOpen {
  shell::UrlOpener::Done done;
  glib::ObjectPtr<GSubprocess> process;
  guint still_running_timer = 0;
  bool answered = false;

  void answer(Status<std::string> result) {
    // Whichever of the timer and the exit comes first decides the result. A failure reported after
    // the timer has answered is dropped.
    if (answered) return;
    answered = true;
    done(std::move(result));
  }
};

gboolean on_still_running(gpointer data) {
  auto* pending = static_cast<PendingOpen*>(data);
  // Zeroed so on_exit does not remove a source that has already fired.
  pending->still_running_timer = 0;
  pending->answer({});
  return G_SOURCE_REMOVE;
}

void on_exit(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  // The timer must go before pending is freed, or it would later fire on freed memory.
  if (pending->still_running_timer != 0) g_source_remove(pending->still_running_timer);
  glib::ErrorOut error;
  if (g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, error.out())) {
    pending->answer({});
  } else {
    pending->answer(unexpected("xdg-open: " + std::string(error.message())));
  }
}

}  // namespace

void XdgOpener::open(const std::string& url_text, Done done) {
  auto launcher = glib::adopt(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  g_subprocess_launcher_set_stdin_file_path(launcher.get(), "/dev/null");
  const char* argv[] = {"xdg-open", url_text.c_str(), nullptr};
  glib::ErrorOut error;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv, error.out());
  if (process == nullptr) {
    done(unexpected(std::string(error.message())));
    return;
  }
  auto* pending = new PendingOpen{std::move(done), glib::adopt(process), 0, false};
  pending->still_running_timer = g_timeout_add(kStillRunningAfterMs, &on_still_running, pending);
  g_subprocess_wait_check_async(process, nullptr, &on_exit, pending);
}

}  // namespace larkspire::linux_platform
