// Recording stand-ins for the platform services.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/platform_services.h"

namespace larkspire::shell::testing {

// Records each URL it is asked to open, in call order, and calls done before open returns. Tests
// can therefore read opened and the callback's result straight after the call. Every open succeeds
// unless failure is set.
class RecordingOpener : public UrlOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> failure;  // when set, every open fails with it
  void open(const std::string& url_text, Done done) override {
    opened.push_back(url_text);
    if (failure) {
      done(unexpected(*failure));
    } else {
      done({});
    }
  }
};

// Follows the same pattern for notifications. Each request is kept whole in shown, and done runs
// synchronously with success, or with the failure text when it is set.
class RecordingNotifications : public NotificationService {
 public:
  std::vector<NotificationRequest> shown;
  std::optional<std::string> failure;
  void show(const NotificationRequest& request, Done done) override {
    shown.push_back(request);
    if (failure) {
      done(unexpected(*failure));
    } else {
      done({});
    }
  }
};

// Records what the shell does to its window. steps interleaves bring_forward, evaluate and load in
// call order, so a test can check ordering across methods. An evaluate is logged in steps even
// when eval_failure makes it fail, but the script itself is kept only on success.
class FakeMainWindow : public MainWindow {
 public:
  bool present = true;
  std::vector<std::optional<std::string>> badges;
  std::vector<std::string> scripts;
  std::vector<std::string> titles;
  std::vector<std::string> steps;
  // When set, set_badge_label returns this error and records no label.
  std::optional<std::string> badge_failure;
  std::optional<std::string> eval_failure;
  // Returned as is by current_url; a test assigns it to set the page the window reports.
  std::string shown_url = "https://portal.larkspire.ru/messages";
  std::vector<std::string> loaded;

  bool exists() const override { return present; }
  Status<std::string> set_badge_label(std::optional<std::string> label) override {
    if (badge_failure) return unexpected(*badge_failure);
    badges.push_back(std::move(label));
    return {};
  }
  void bring_forward() override { steps.push_back("bring_forward"); }
  Status<std::string> evaluate_script(const std::string& script) override {
    steps.push_back("evaluate");
    if (eval_failure) return unexpected(*eval_failure);
    scripts.push_back(script);
    return {};
  }
  void set_title(const std::string& title) override { titles.push_back(title); }
  std::string current_url() const override { return shown_url; }
  Status<std::string> load_url(const std::string& url_text) override {
    steps.push_back("load");
    loaded.push_back(url_text);
    return {};
  }
};

// Records each probed URL with its time limit and answers at once with outcome. network_available
// reports available, which a test can turn off.
class FakeProbe : public PortalProbe {
 public:
  std::vector<std::pair<std::string, std::chrono::milliseconds>> probed;
  Outcome outcome{true, NetworkErrorCause::Other, {}, false};
  bool available = true;
  void probe(const std::string& url_text, std::chrono::milliseconds limit, Done done) override {
    probed.emplace_back(url_text, limit);
    done(outcome);
  }
  bool network_available() const override { return available; }
};

}  // namespace larkspire::shell::testing
