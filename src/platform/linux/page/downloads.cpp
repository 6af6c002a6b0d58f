#include "platform/linux/page/downloads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <glib/gstdio.h>

#include "platform/linux/page/pending_windows.h"
#include "shell/identity/app_info.h"
#include "shell/page/download_files.h"
#include "shell/page/downloads.h"

namespace larkspire::linux_platform {
namespace {

constexpr std::size_t kMaxPendingUserDownloads = 8;
constexpr int kFileManagerTimeoutMs = 3000;
constexpr const char* kActiveKey = "larkspire-download";
// Where downloads run, in the shell's cache folder.
constexpr const char* kWorkParentName = "downloads";

std::string join_path(const std::string& folder, const std::string& name) {
  glib::CharPtr joined(g_build_filename(folder.c_str(), name.c_str(), nullptr));
  return joined.get();
}

bool path_exists(const std::string& path) {
  GStatBuf info;
  return g_lstat(path.c_str(), &info) == 0;
}

// The shell's own folder for running downloads, with its path: "downloads" in the shell's
// folder of the user's cache. The cache folder must be this user's, and one that others
// may write in only with the sticky bit (they cannot rename what is ours there); each
// level below is made 0700 and opened without following a link.
Result<std::pair<UniqueFd, std::string>, std::string> open_work_parent() {
  const std::string cache = g_get_user_cache_dir();
  if (g_mkdir_with_parents(cache.c_str(), 0700) != 0) {
    return unexpected("the cache folder cannot be created: " + std::string(g_strerror(errno)));
  }
  const UniqueFd cache_fd(open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!cache_fd || fstat(cache_fd.get(), &info) != 0) {
    return unexpected("the cache folder cannot be opened: " + std::string(g_strerror(errno)));
  }
  if (info.st_uid != geteuid() || ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)) {
    return unexpected(std::string("the cache folder is not the user's own"));
  }
  auto app = shell::open_private_folder(cache_fd.get(), std::string(build::kAppId));
  if (!app) return unexpected("the shell's cache folder cannot be used: " + std::string(g_strerror(app.error())));
  auto work = shell::open_private_folder(app->get(), kWorkParentName);
  if (!work) return unexpected("the downloads' cache folder cannot be used: " + std::string(g_strerror(work.error())));
  return std::make_pair(std::move(*work), join_path(join_path(cache, std::string(build::kAppId)), kWorkParentName));
}

// The last segment of a URI's path, for naming a download that failed before the server named it.
std::string name_from_uri(const char* uri) {
  glib::CharPtr path;
  if (GUri* parsed = g_uri_parse(uri != nullptr ? uri : "", G_URI_FLAGS_NONE, nullptr)) {
    path.reset(g_path_get_basename(g_uri_get_path(parsed)));
    g_uri_unref(parsed);
  }
  if (!path || g_strcmp0(path.get(), "/") == 0) return shell::clean_download_name("");
  glib::CharPtr unescaped(g_uri_unescape_string(path.get(), nullptr));
  return shell::clean_download_name(unescaped ? unescaped.get() : path.get());
}

void open_folder(shell::UrlOpener& opener, const std::string& folder_uri) {
  opener.open(folder_uri, [](Status<std::string> opened) {
    if (!opened) shell::log_line("the download folder cannot be shown: " + opened.error());
  });
}

}  // namespace

std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder != nullptr && *folder != '\0' ? folder : g_get_home_dir();
}

// One download that was let through, owned by its WebKitDownload.
struct DownloadHandler::Active {
  DownloadHandler* owner;
  std::string folder;              // the download folder's path
  std::string name;                // the cleaned name the server suggested
  UniqueFd folder_fd;              // the download folder, where the finished file goes
  shell::DownloadWorkFolder work;  // this download's own folder, where the engine writes
  bool failed = false;

  // Removes this download's folder with whatever the engine left in it.
  void remove_work() {
    shell::remove_download_work_folder(work);
    work = shell::DownloadWorkFolder();
  }
};

DownloadHandler::DownloadHandler(shell::PortalAddress portal, shell::NotificationService& notifications,
                                 shell::UrlOpener& opener, GDBusConnection* session_bus)
    : portal_(std::move(portal)), notifications_(notifications), opener_(opener), bus_(glib::retain(session_bus)) {}

DownloadHandler::~DownloadHandler() {
  // The shell is closing: nothing may call back into this handler, and unfinished files go.
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  for (WebKitDownload* download : running_) {
    auto* active = static_cast<Active*>(g_object_get_data(G_OBJECT(download), kActiveKey));
    g_signal_handlers_disconnect_by_data(download, active);
    active->remove_work();
    g_object_unref(download);
  }
  if (main_view_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(main_view_), reinterpret_cast<gpointer*>(&main_view_));
  }
}

void DownloadHandler::attach(WebKitWebContext* context, WebKitWebView* main_view) {
  main_view_ = main_view;
  g_object_add_weak_pointer(G_OBJECT(main_view), reinterpret_cast<gpointer*>(&main_view_));
  context_ = glib::retain(context);
  g_signal_connect(context, "download-started", G_CALLBACK(&DownloadHandler::on_started), this);
}

void DownloadHandler::download_for_user(WebKitWebView* view, const std::string& uri) {
  chosen_by_user_.push_back(uri);
  if (chosen_by_user_.size() > kMaxPendingUserDownloads) chosen_by_user_.pop_front();
  glib::adopt(webkit_web_view_download_uri(view, uri.c_str()));
}

void DownloadHandler::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadHandler*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri != nullptr ? uri : "";
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* page = self->main_view_ != nullptr ? webkit_web_view_get_uri(self->main_view_) : nullptr;

  shell::DownloadStart start;
  start.url = target;
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A blank window the portal opened in a click and then pointed at a portal file acts for the main window.
  start.from_main_view = self->main_view_ != nullptr &&
                         (view == self->main_view_ ||
                          (view != nullptr && g_object_get_data(G_OBJECT(view), kActsForMainViewKey) != nullptr));
  start.page_url = page != nullptr ? page : "";
  if (referrer != nullptr && *referrer != '\0') start.referrer = referrer;
  const auto chosen = std::find(self->chosen_by_user_.begin(), self->chosen_by_user_.end(), target);
  if (chosen != self->chosen_by_user_.end()) {
    start.chosen_by_user = true;
    self->chosen_by_user_.erase(chosen);
  }
  auto refusal = shell::download_refusal(start, self->portal_);
  if (!refusal && !start.chosen_by_user && !self->page_downloads_.try_acquire()) {
    refusal = "pages started too many downloads within a minute";
  }
  if (refusal) {
    shell::log_line("download refused: " + *refusal);
    webkit_download_cancel(download);
    return;
  }

  auto* active = new Active{self, download_folder(), {}, {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), kActiveKey, active,
                         [](gpointer data) { delete static_cast<Active*>(data); });
  // WebKit lets a download go once it ends; keep it until the file has its final name.
  self->running_.insert(static_cast<WebKitDownload*>(g_object_ref(download)));
  g_signal_connect(download, "decide-destination", G_CALLBACK(&DownloadHandler::on_decide_destination), active);
  g_signal_connect(download, "failed", G_CALLBACK(&DownloadHandler::on_failed), active);
  g_signal_connect(download, "finished", G_CALLBACK(&DownloadHandler::on_finished), active);
}

gboolean DownloadHandler::on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* active = static_cast<Active*>(data);
  active->name = shell::clean_download_name(suggested != nullptr ? suggested : "");
  const auto give_up = [&](const std::string& why) {
    shell::log_line("download failed: " + why);
    webkit_download_cancel(download);
    return TRUE;
  };
  if (g_mkdir_with_parents(active->folder.c_str(), 0755) != 0) {
    return give_up("the download folder cannot be created: " + std::string(g_strerror(errno)));
  }
  active->folder_fd = UniqueFd(open(active->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!active->folder_fd) return give_up("the download folder cannot be opened: " + std::string(g_strerror(errno)));
  // The engine writes in the shell's private cache folder, never in the download folder
  // (others may change a shared one); a folder of its own for each download, so the
  // engine's files of one name never meet. The finished file moves out by descriptor.
  auto parent = open_work_parent();
  if (!parent) return give_up(parent.error());
  auto work = shell::make_download_work_folder(parent->first.get());
  if (!work) return give_up("a download's folder cannot be created: " + std::string(g_strerror(work.error())));
  active->work = std::move(*work);
  const std::string destination = join_path(join_path(parent->second, active->work.name), active->name);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

void DownloadHandler::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* active = static_cast<Active*>(data);
  if (active->name.empty()) {
    active->name = name_from_uri(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  }
  active->owner->fail(*active, error != nullptr ? error->message : "unknown error");
}

void DownloadHandler::on_finished(WebKitDownload* download, gpointer data) {
  auto* active = static_cast<Active*>(data);
  DownloadHandler* owner = active->owner;
  if (!active->failed) owner->finish(*active, webkit_download_get_response(download));
  active->remove_work();
  owner->running_.erase(download);
  g_object_unref(download);  // the reference taken when it started; frees `active`
}

void DownloadHandler::fail(Active& active, const std::string& reason) {
  active.failed = true;
  shell::log_line("download failed: " + reason);
  active.remove_work();
  notifications_.show(shell::download_failed_notification(active.name), [](Status<std::string> shown) {
    if (!shown) shell::log_line("download notification not shown: " + shown.error());
  });
}

void DownloadHandler::finish(Active& active, WebKitURIResponse* response) {
  // The engine reports a connection cut before the announced length as finished.
  std::optional<std::uint64_t> announced;
  bool encoded = false;
  if (response != nullptr) {
    if (const guint64 length = webkit_uri_response_get_content_length(response); length > 0) announced = length;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    encoded = encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0;
  }
  if (!active.work.folder) {
    fail(active, "the download had no folder of its own");
    return;
  }
  // A finished download is a regular file the engine made in our folder; anything else is not moved.
  struct stat info {};
  if (fstatat(active.work.folder.get(), active.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(active, "the downloaded file is gone: " + std::string(g_strerror(errno)));
    return;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    fail(active, "the downloaded file is not a regular file of the user's");
    return;
  }
  if (!shell::download_complete(announced, encoded, static_cast<std::uint64_t>(info.st_size))) {
    fail(active, "the connection ended before the whole file arrived");
    return;
  }
  const auto claimed = shell::claim_download_name(active.name, [&](const std::string& name) {
    return shell::move_download_out(active.work.folder.get(), active.name, active.folder_fd.get(), name);
  });
  if (!claimed) {
    fail(active, "the file cannot get its final name: " + std::string(g_strerror(claimed.error())));
    return;
  }
  const std::string path = join_path(active.folder, *claimed);
  notifications_.show(shell::download_finished_notification(*claimed, path), [](Status<std::string> shown) {
    if (!shown) shell::log_line("download notification not shown: " + shown.error());
  });
}

void DownloadHandler::on_notification_action(const std::string& action,
                                             const std::optional<nlohmann::json>& extras) {
  if (const auto path = shell::downloaded_file_to_show(action, extras)) show_file(*path);
}

// The file manager's ShowItems call, else the folder through the opener. The file itself is never opened.
void DownloadHandler::show_file(const std::string& path) {
  glib::CharPtr folder(g_path_get_dirname(path.c_str()));
  glib::CharPtr folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  glib::CharPtr file_uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!folder_uri) return;
  struct Pending {
    shell::UrlOpener* opener;
    std::string folder_uri;
  };
  if (!bus_ || !file_uri || !path_exists(path)) {
    open_folder(opener_, folder_uri.get());
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri.get());
  auto* pending = new Pending{&opener_, folder_uri.get()};
  g_dbus_connection_call(
      bus_.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        glib::ErrorOut error;
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (!reply) open_folder(*pending->opener, pending->folder_uri);
      },
      pending);
}

}  // namespace larkspire::linux_platform
