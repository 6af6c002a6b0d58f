// Downloads of the main web view on Linux: the engine writes into a private
// folder of the download's own with a random name inside the XDG download folder
// (or in the shell's cache folder when the download folder cannot hold one), the complete file moves
// out under its final name without replacing anything, notifications when it
// ends, and the click that shows the file in the user's file manager.
#pragma once

#include <deque>
#include <set>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/linux/support/glib_ptr.h"
#include "shell/page/downloads.h"
#include "shell/platform_services.h"
#include "common/unique_fd.h"
#include "shell/identity/portal_address.h"

namespace larkspire::linux_platform {

// The XDG download folder, or the home folder when none is set.
std::string download_folder();

class DownloadHandler {
 public:
  // The services must outlive the handler; `opener` opens the folder when no file manager answers.
  DownloadHandler(shell::PortalAddress portal, shell::NotificationService& notifications, shell::UrlOpener& opener,
                  GDBusConnection* session_bus);
  ~DownloadHandler();
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

  // Handles every download of the web context; those of other views than `main_view` are refused.
  void attach(WebKitWebContext* context, WebKitWebView* main_view);

  // A download the user asked for (a context-menu item) of `uri` in `view`.
  void download_for_user(WebKitWebView* view, const std::string& uri);

  // A notification click: a finished download's notification shows its file.
  void on_notification_action(const std::string& action, const std::optional<nlohmann::json>& extras);

 private:
  struct Active;
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer active);
  static void on_failed(WebKitDownload* download, GError* error, gpointer active);
  static void on_finished(WebKitDownload* download, gpointer active);
  void finish(Active& active, WebKitURIResponse* response);
  void fail(Active& active, const std::string& reason);
  void show_file(const std::string& path);

  shell::PortalAddress portal_;
  shell::NotificationService& notifications_;
  shell::UrlOpener& opener_;
  glib::ObjectPtr<GDBusConnection> bus_;
  WebKitWebView* main_view_ = nullptr;
  glib::ObjectPtr<WebKitWebContext> context_;
  // Downloads let through and not finished yet, each with a reference of ours.
  std::set<WebKitDownload*> running_;
  shell::PageDownloadLimiter page_downloads_;
  // URIs of downloads that the user chose and that have not started yet.
  std::deque<std::string> chosen_by_user_;
};

}  // namespace larkspire::linux_platform
