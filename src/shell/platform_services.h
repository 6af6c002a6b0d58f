// What the shell core asks of the platform. The Linux backend implements these
// with GTK, WebKitGTK, GIO and D-Bus; tests implement them with recorders.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/navigation/connection_failure.h"

namespace larkspire::shell {

// Opens a URL with the user's default handler (browser, mail, phone).
class UrlOpener {
 public:
  using Done = std::function<void(Status<std::string>)>;
  virtual ~UrlOpener() = default;
  // Hands the URL over; `done` runs on the main thread with success or the
  // opener's error text, once the opener has finished or is plainly running.
  virtual void open(const std::string& url_text, Done done) = 0;
};

struct NotificationRequest {
  std::optional<std::int32_t> id;  // absent: the service picks one
  std::string title;
  std::string body;
  std::vector<std::pair<std::string, std::string>> extras;  // key, JSON text
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  using Done = std::function<void(Status<std::string>)>;
  // Hands the notification to the system; `done` runs on the main thread once
  // the system took it (or refused it, with the service's error text).
  virtual void show(const NotificationRequest& request, Done done) = 0;
};

// The main window, found by its label. Every call runs on the main thread.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual bool exists() const = 0;
  // Sets the launcher badge to a label, or removes it (nullopt).
  virtual Status<std::string> set_badge_label(std::optional<std::string> label) = 0;
  // Un-minimise, show, focus; each step's failure is ignored.
  virtual void bring_forward() = 0;
  // Issues a script in the main web view without waiting; the error says why it could not be issued.
  virtual Status<std::string> evaluate_script(const std::string& script) = 0;
  virtual void set_title(const std::string& title) = 0;
  // The address of the page the main web view shows ("" when none).
  virtual std::string current_url() const = 0;
  // Loads a page in the main web view, replacing whatever it shows.
  virtual Status<std::string> load_url(const std::string& url_text) = 0;
};

// Asks the portal whether it answers, through the same proxy settings and trust
// store as the web view, from the shell itself: no response header a server sends
// can hide its answer, and no sign-in dialog opens for it.
class PortalProbe {
 public:
  struct Outcome {
    bool reachable = false;  // any HTTP response at all, whatever its status (407 too)
    NetworkErrorCause cause = NetworkErrorCause::Other;
    CertificateFlags certificate{};
    bool through_proxy = false;
  };
  using Done = std::function<void(const Outcome&)>;
  virtual ~PortalProbe() = default;
  // One GET of the address, no redirects followed, bounded by `limit`; `done` runs on
  // the main thread.
  virtual void probe(const std::string& url_text, std::chrono::milliseconds limit, Done done) = 0;
  // Whether the system's network monitor sees a network.
  virtual bool network_available() const = 0;
};

// Writes one log line to standard error ("larkspire-native: " + text).
void log_line(const std::string& text);

}  // namespace larkspire::shell
