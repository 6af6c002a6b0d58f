#include "platform/linux/app/update_check_runner.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/linux/support/accessibility.h"
#include "shell/platform_services.h"
#include "update/check/desktop_proxy.h"
#include "update/install/install.h"
#include "update/install/relaunch.h"
#include "update/check/update_check.h"
#include "update/check/update_lifetime.h"

namespace larkspire::linux_platform {

// Hands prompts from worker threads to the main loop and their answers back. Shared
// by the runner and every worker, so a worker may outlive the shell's objects.
class PromptDispatcher : public std::enable_shared_from_this<PromptDispatcher> {
 public:
  explicit PromptDispatcher() = default;

  // Main thread, before the first prompt.
  void set_parent(std::function<GtkWindow*()> main_window) { main_window_ = std::move(main_window); }

  Result<bool, std::string> ask(const std::string& new_version, const std::string& current_version) {
    auto pending = std::make_shared<Pending>();
    pending->message = update::update_prompt_message(new_version, current_version);
    pending->dispatcher = weak_from_this();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return unexpected(std::string("the main loop has ended; the dialog cannot be shown"));
      waiting_.push_back(pending);
    }
    // Always queued to the main loop, never run in place: once the loop has ended nobody
    // owns the main context, and g_main_context_invoke would build the dialog right here on
    // the worker while the main thread tears GTK down. A source queued then never runs.
    auto* job = new std::shared_ptr<Pending>(pending);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          const auto& held = *static_cast<std::shared_ptr<Pending>*>(data);
          if (auto dispatcher = held->dispatcher.lock()) dispatcher->show_dialog(held);
          return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });

    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return pending->answer.has_value() || stopped_; });
    std::erase(waiting_, pending);
    if (!pending->answer) return unexpected(std::string("the main loop has ended before the dialog was answered"));
    return *pending->answer;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    answered_.notify_all();
  }

 private:
  struct Pending {
    std::string message;
    std::optional<bool> answer;
    std::weak_ptr<PromptDispatcher> dispatcher;
  };

  // On the main thread: an informational, modal dialog, transient for the main window when
  // that is shown (the window manager centres it there), else with no parent; "Обновить"
  // is the first and default button, every other way of closing it means "Позже".
  void show_dialog(const std::shared_ptr<Pending>& pending) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    GtkWindow* parent = main_window_ ? main_window_() : nullptr;
    if (parent != nullptr && !gtk_widget_get_visible(GTK_WIDGET(parent))) parent = nullptr;
    const std::string title(update::kUpdatePromptTitle);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", pending->message.c_str());
    title_message_dialog(GTK_MESSAGE_DIALOG(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(update::kUpdateAcceptLabel).c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(update::kUpdateDismissLabel).c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* held = new std::shared_ptr<Pending>(pending);
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, int response, gpointer data) {
                            auto& answered = *static_cast<std::shared_ptr<Pending>*>(data);
                            if (auto dispatcher = answered->dispatcher.lock()) {
                              dispatcher->answer(answered, response == GTK_RESPONSE_ACCEPT);
                            }
                            gtk_widget_destroy(GTK_WIDGET(shown));
                          }),
                          held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
                          GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void answer(const std::shared_ptr<Pending>& pending, bool accepted) {
    std::lock_guard lock(mutex_);
    if (!pending->answer) pending->answer = accepted;
    answered_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<std::shared_ptr<Pending>> waiting_;
  bool stopped_ = false;
  std::function<GtkWindow*()> main_window_;
};

namespace {

class DialogPrompt final : public update::UpdatePrompt {
 public:
  explicit DialogPrompt(std::shared_ptr<PromptDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
  Result<bool, std::string> ask(const std::string& new_version, const std::string& current_version) override {
    return dispatcher_->ask(new_version, current_version);
  }

 private:
  std::shared_ptr<PromptDispatcher> dispatcher_;
};


void run_on_worker(std::shared_ptr<PromptDispatcher> dispatcher, std::shared_ptr<update::UpdateLifetime> lifetime,
                   update::ProcessControl* process) {
  // Detached: the feed and the download may hang on the network, and the shell does not wait
  // for them; the lifetime keeps the worker from installing or relaunching once it closes.
  std::thread([dispatcher = std::move(dispatcher), lifetime = std::move(lifetime), process] {
    DialogPrompt prompt(dispatcher);
    update::UpdateCheckSteps steps;
    // The feed and the package through the desktop's proxy settings, as the web view's pages.
    steps.make_client = [] { return update::make_shipped_update_client(update::desktop_proxy_lookup()); };
    steps.prompt = &prompt;
    steps.install = [](const update::UpdateOffer& offer, std::span<const std::uint8_t> package) {
      return update::install_bundle(offer, package);
    };
    steps.relaunch = [process] { update::relaunch_after_update(*process); };
    steps.log = [](const std::string& message) { shell::log_line("updater: " + message); };
    steps.lifetime = lifetime.get();
    update::run_update_check(steps);
  }).detach();
}

}  // namespace

UpdateCheckRunner::UpdateCheckRunner()
    : dispatcher_(std::make_shared<PromptDispatcher>()), lifetime_(std::make_shared<update::UpdateLifetime>()) {}

UpdateCheckRunner::~UpdateCheckRunner() { stop(); }

struct UpdateCheckRunner::TimerJob {
  UpdateCheckRunner* runner;
  update::ProcessControl* process;
};

void UpdateCheckRunner::start(update::ProcessControl& process, std::function<GtkWindow*()> main_window) {
  if (timer_ != 0 || started_) return;
  started_ = true;
  dispatcher_->set_parent(std::move(main_window));
  auto* job = new TimerJob{this, &process};
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 3000,
      +[](gpointer data) -> gboolean {
        auto* fired = static_cast<TimerJob*>(data);
        fired->runner->timer_ = 0;
        run_on_worker(fired->runner->dispatcher_, fired->runner->lifetime_, fired->process);
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<TimerJob*>(data); });
}

void UpdateCheckRunner::stop() {
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  dispatcher_->stop();
  lifetime_->close();
}

}  // namespace larkspire::linux_platform
