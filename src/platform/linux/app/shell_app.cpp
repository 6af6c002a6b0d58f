#include "platform/linux/app/shell_app.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <optional>
#include <unistd.h>

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/embedded_assets.h"
#include "platform/linux/page/authentication_dialog.h"
#include "platform/linux/app/background_mode.h"
#include "platform/linux/page/file_chooser.h"
#include "platform/linux/page/high_contrast.h"
#include "platform/linux/window/find_bar.h"
#include "platform/linux/window/focus_entry.h"
#include "platform/linux/page/network_process_watch.h"
#include "platform/linux/page/load_failure_recovery.h"
#include "platform/linux/page/page_recovery.h"
#include "platform/linux/page/portal_probe.h"
#include "platform/linux/page/permission_requests.h"
#include "platform/linux/window/printing.h"
#include "platform/linux/window/script_dialogs.h"
#include "platform/linux/page/context_menu.h"
#include "platform/linux/desktop/desktop_notifications.h"
#include "platform/linux/page/downloads.h"
#include "platform/linux/app/engine_settings.h"
#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/app/heap_trim.h"
#include "platform/linux/page/ipc_channel.h"
#include "platform/linux/window/main_window.h"
#include "platform/linux/page/navigation_handlers.h"
#include "platform/linux/window/page_controls.h"
#include "platform/linux/app/process_control.h"
#include "platform/linux/app/rendering.h"
#include "platform/linux/page/schemes.h"
#include "platform/linux/page/user_scripts.h"
#include "platform/linux/window/window_closing.h"
#include "platform/linux/window/window_presentation.h"
#include "platform/linux/window/window_state_store.h"
#include "platform/linux/desktop/xdg_opener.h"
#include "shell/identity/app_info.h"
#include "shell/bridge/commands.h"
#include "shell/navigation/external_opener.h"
#include "shell/bridge/focus_relay.h"
#include "shell/navigation/in_portal_navigation.h"
#include "shell/navigation/link_policy.h"
#include "shell/identity/local_pages.h"
#include "shell/desktop/notification_burst.h"
#include "shell/desktop/notifications.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {
namespace {

// What the set-up step and the web view handlers share for the life of the window.
struct Application {
  StartupOptions options;
  shell::PortalAddress title_portal;  // the title handler's own copy of the portal address

  glib::ObjectPtr<GDBusConnection> session_bus;
  // The services, in their registration order: opener, notifications, (updater, dialogs, process control).
  XdgOpener system_opener;
  shell::RateBoundedOpener opener{system_opener};  // every hand-over, from the policy or a command
  std::unique_ptr<DesktopNotifications> notifications;
  SoupPortalProbe probe;  // the connection page's probe and the failure page's attempts
  std::unique_ptr<shell::NotificationBurst> portal_notifications;  // the portal's, bursts folded
  std::unique_ptr<LinuxMainWindow> main_window;
  std::unique_ptr<shell::CommandContext> commands;
  std::unique_ptr<NavigationContext> navigation;
  std::unique_ptr<BackgroundMode> background;  // the tray icon and closing to the background

  // The web views' engine: its persistent data store, schemes, downloads and web processes.
  glib::ObjectPtr<WebKitWebContext> web_context;
  // The main window's downloads and remembered state.
  std::unique_ptr<DownloadHandler> downloads;
  std::unique_ptr<WindowStateStore> window_state;
  shell::RenderingMode rendering = shell::RenderingMode::Gl;
  bool set_up = false;
  bool process_swap_restored = false;
  bool start_up_heap_returned = false;
  bool quit_requested = false;  // a session end or Ctrl-C is closing the window
  std::string setup_error;
};

// How long a session end waits for the user's answer to the page's leave question.
constexpr unsigned kQuitBoundSeconds = 20;

std::string application_data_folder() {
  return std::string(g_get_user_data_dir()) + G_DIR_SEPARATOR_S + std::string(build::kAppId);
}

Status<std::string> create_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return unexpected(std::string(g_strerror(errno)));
  return {};
}

// The hand-over from the connection page to the portal reuses the connection
// page's web process instead of starting a second one (the slowest step of
// start-up). The connection page holds nothing worth isolating; every later
// cross-site navigation gets its own process again.
void set_process_swap_on_cross_site_navigation(WebKitWebView* view, bool enabled) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "ProcessSwapOnCrossSiteNavigation") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
  webkit_feature_list_unref(features);
}

// The connection page is the shell's own; any other page means the portal (or the
// engine's page for a failed load of it) has taken the view over.
bool past_connection_page(const char* uri) {
  return uri != nullptr && !g_str_has_prefix(uri, (std::string(shell::LOCAL_PAGE_SCHEME) + ":").c_str());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_COMMITTED && !app->process_swap_restored && past_connection_page(uri)) {
    set_process_swap_on_cross_site_navigation(view, true);
    app->process_swap_restored = true;
  }
  if (event == WEBKIT_LOAD_FINISHED && !app->start_up_heap_returned && past_connection_page(uri)) {
    return_start_up_heap_soon();
    app->start_up_heap_returned = true;
  }
  if (event != WEBKIT_LOAD_FINISHED && event != WEBKIT_LOAD_STARTED) return;
  shell::refresh_title_on_load(event == WEBKIT_LOAD_FINISHED ? shell::LoadEvent::Finished : shell::LoadEvent::Started,
                               uri != nullptr ? uri : "", app->title_portal, *app->main_window);
}

void relay_window_focus(GtkWindow* window, GParamSpec*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const auto script = shell::focus_relay_script(gtk_window_is_active(window));
  (void)app->main_window->evaluate_script(script);
}

WebKitUserContentManager* page_scripts(shell::CommandContext& commands) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_ipc_channel(manager, commands);
  add_document_start_script(manager, assets::services_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  // The page bridge: top-level documents only, never frames such as embedded players.
  add_document_start_script(manager, assets::bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  follow_high_contrast_theme(manager);
  return manager;
}

// Closing the main window ends the application: sign-in windows close with it
// and keep nothing running.
void end_application_with_window(GtkApplication* gtk_app, GtkWindow* main_window) {
  g_signal_connect(main_window, "destroy", G_CALLBACK(+[](GtkWidget* closed, gpointer gtk_application) {
                     GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(gtk_application)));
                     for (GList* item = windows; item != nullptr; item = item->next) {
                       if (GTK_WIDGET(item->data) != closed) gtk_widget_destroy(GTK_WIDGET(item->data));
                     }
                     g_list_free(windows);
                     g_application_quit(G_APPLICATION(gtk_application));
                   }),
                   gtk_app);
}

// What users expect of a desktop client's window: downloads, spelling, the
// remembered size and zoom, zoom and reload keys, a context menu without
// second windows. Runs before the window is shown.
void attach_desktop_features(GtkApplication* gtk_app, Application& app, GtkWindow* window, WebKitWebView* view) {
  app.downloads = std::make_unique<DownloadHandler>(app.options.portal, *app.notifications, app.opener,
                                                    app.session_bus.get());
  app.downloads->attach(app.web_context.get(), view);
  app.notifications->add_action_listener(
      [&app](const std::string& action, const std::optional<nlohmann::json>& extras, const std::string&) {
        app.downloads->on_notification_action(action, extras);
      });
  enable_spell_checking_when_typing(webkit_web_view_get_user_content_manager(view), webkit_web_view_get_context(view));
  app.window_state = std::make_unique<WindowStateStore>();
  app.window_state->attach(gtk_app, window, view);
  install_page_controls(window, view);
  install_authentication_dialog(window, view);
  install_file_chooser(window, view);
  install_printing(window, view);
  install_script_dialogs(window, view);
  install_page_recovery(window, view);
  install_load_failure_recovery(window, view, app.probe);
  install_permission_requests(window, view, window_state_folder());
  install_window_closing(window, view, [&app] { return app.background && app.background->hide_instead_of_closing(); });
  watch_network_process(view);
  install_context_menu_filter(view, *app.downloads);
}

// The connection page's probe and the portal's first load both need the portal's
// address resolved: ask the network process now, while the web process starts.
void prefetch_portal_host(WebKitWebContext* context, const shell::PortalAddress& portal) {
  if (portal.host && portal.host->kind == url::Host::Kind::Domain) {
    webkit_web_context_prefetch_dns(context, portal.host->text.c_str());
  }
}

std::string profile_folder() {
  return application_data_folder() + G_DIR_SEPARATOR_S + std::string(shell::PROFILE_FOLDER_NAME);
}

// The engine with a persistent data store (local storage, caches and, once given a file,
// cookies) and its web processes confined (bubblewrap and seccomp), which this engine leaves
// off unless asked. Before any web process starts.
Status<std::string> create_web_context(Application& app) {
  const std::string store = profile_folder() + G_DIR_SEPARATOR_S + shell::profile_store_uuid();
  const std::string cache = std::string(g_get_user_cache_dir()) + G_DIR_SEPARATOR_S + std::string(build::kAppId) +
                            G_DIR_SEPARATOR_S + std::string(shell::PROFILE_FOLDER_NAME) + G_DIR_SEPARATOR_S +
                            shell::profile_store_uuid();
  auto data_manager = glib::adopt(webkit_website_data_manager_new("base-data-directory", store.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr));
  if (!data_manager) return unexpected(std::string("the web view's data store could not be created"));
  app.web_context = glib::adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!app.web_context) return unexpected(std::string("the web view's engine could not be created"));
  webkit_web_context_set_sandbox_enabled(app.web_context.get(), TRUE);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager.get()),
                                               (store + G_DIR_SEPARATOR_S + "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  register_shell_schemes(app.web_context.get());
  configure_engine_for_one_site(app.web_context.get());
  return {};
}

Status<std::string> create_main_window(GtkApplication* gtk_app, Application& app) {
  prefetch_portal_host(app.web_context.get(), app.options.portal);
  auto content_manager = glib::adopt(page_scripts(*app.commands));
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(),
                                            "user-content-manager", content_manager.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  allow_page_scripts(settings);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  apply_rendering_to_web_view(settings, app.rendering);
  configure_view_for_one_site(settings);
  set_process_swap_on_cross_site_navigation(WEBKIT_WEB_VIEW(view), false);

  GtkWidget* window = gtk_application_window_new(gtk_app);
  gtk_window_set_title(GTK_WINDOW(window), shell::window_title().c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), shell::kWindowWidth, shell::kWindowHeight);
  gtk_widget_set_size_request(view, shell::kWindowMinWidth, shell::kWindowMinHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), add_find_bar(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view)));
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  enter_page_at_its_edge(WEBKIT_WEB_VIEW(view));
  gtk_widget_grab_focus(view);  // the keys go to the page from the start
  app.main_window->attach(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));

  connect_navigation_handlers(WEBKIT_WEB_VIEW(view), *app.navigation);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
  end_application_with_window(gtk_app, GTK_WINDOW(window));
  attach_desktop_features(gtk_app, app, GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(shell::START_PAGE).c_str());
  if (app.options.start_in_background) {
    app.background->start_hidden();
  } else {
    gtk_window_present(GTK_WINDOW(window));
  }
  return {};
}

// The set-up step: once, on the main thread, before any window exists.
Status<std::string> run_setup(GtkApplication* gtk_app, Application& app) {
  if (auto created = create_folder(profile_folder()); !created) return created;

  if (app.options.start_update_check) {
    app.options.start_update_check(shell_process_control(), [&app] { return app.main_window->window(); });
  }

  app.notifications->add_action_listener([&app](const std::string& action,
                                               const std::optional<nlohmann::json>& extras,
                                               const std::string& activation_token) {
    // Clicks arrive on the main loop; the desktop's token lets the window come forward.
    const auto with_token = [&](const std::function<void()>& present) {
      app.main_window->set_activation_token(activation_token);
      present();
      app.main_window->set_activation_token({});
    };
    shell::on_notification_action(
        action, extras,
        [&](const std::string& href) {
          with_token([&] { shell::navigate_in_portal(*app.main_window, app.options.portal, href); });
        },
        [&] { with_token([&] { app.main_window->bring_forward(); }); });
  });

  app.background = std::make_unique<BackgroundMode>(app.session_bus.get(), gtk_app, *app.main_window,
                                                    *app.notifications, window_state_folder());
  app.main_window->set_unread_listener([&app](std::uint32_t unread) { app.background->set_unread(unread); });
  if (auto created = create_web_context(app); !created) return created;
  if (auto created = create_main_window(gtk_app, app); !created) return created;
  g_signal_connect(app.main_window->window(), "notify::is-active", G_CALLBACK(relay_window_focus), &app);
  return {};
}

bool ensure_set_up(GtkApplication* gtk_app, Application& app) {
  if (app.set_up) return true;
  app.set_up = true;
  if (auto done = run_setup(gtk_app, app); !done) {
    app.setup_error = done.error();
    g_application_quit(G_APPLICATION(gtk_app));
    return false;
  }
  return true;
}

void on_activate(GtkApplication* gtk_app, gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (app->set_up) {
    // A second launch of the shell: bring the one window forward.
    app->main_window->bring_forward();
    return;
  }
  ensure_set_up(gtk_app, *app);
}

// A click on a notification sent through the application; it may be what started the
// shell (D-Bus activation), then the window opens at the notification's page.
void on_notification_clicked(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* app = static_cast<Application*>(data);
  auto* gtk_app = GTK_APPLICATION(g_application_get_default());
  if (gtk_app == nullptr || !ensure_set_up(gtk_app, *app)) return;
  const char* id = nullptr;
  const char* token = nullptr;
  g_variant_get(parameter, "(&s&s)", &id, &token);
  app->notifications->on_application_notification_clicked(id, token);
}

}  // namespace

int run_shell(StartupOptions options) {
  auto app = std::make_unique<Application>();
  app->title_portal = options.portal;
  app->options = std::move(options);

  // Before GTK opens the display and before any thread exists: it may set GTK's
  // and WebKit's environment variables.
  app->rendering = choose_and_apply_rendering().mode;
  name_the_program_after_the_application();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running Larkspire native shell: cannot open a display (is DISPLAY or "
                         "WAYLAND_DISPLAY set?)\n");
    return 1;
  }
  identify_windows_with_the_application();
  apply_rendering_to_toolkit(app->rendering);
  glib::ErrorOut bus_error;
  app->session_bus = glib::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  app->notifications = std::make_unique<DesktopNotifications>(app->session_bus.get());
  app->main_window = std::make_unique<LinuxMainWindow>(app->session_bus.get());
  app->portal_notifications = std::make_unique<shell::NotificationBurst>(*app->notifications);
  app->commands = std::unique_ptr<shell::CommandContext>(new shell::CommandContext{
      app->opener, *app->portal_notifications, *app->main_window, shell::NotifyRateLimiter::process_wide(),
      app->probe});
  app->navigation = std::unique_ptr<NavigationContext>(
      new NavigationContext{app->options.portal, app->options.portal, app->opener, *app->main_window});

  // Started by D-Bus activation, the shell waits for the desktop's request instead of opening at once.
  auto gtk_app = glib::adopt(gtk_application_new(
      std::string(build::kAppId).c_str(),
      app->options.started_by_dbus ? G_APPLICATION_IS_SERVICE : G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(gtk_app.get(), "activate", G_CALLBACK(on_activate), app.get());
  glib::ObjectPtr<GSimpleAction> clicked(
      g_simple_action_new(DesktopNotifications::kClickedAction, G_VARIANT_TYPE("(ss)")));
  g_signal_connect(clicked.get(), "activate", G_CALLBACK(on_notification_clicked), app.get());
  g_action_map_add_action(G_ACTION_MAP(gtk_app.get()), G_ACTION(clicked.get()));
  app->notifications->use_application(G_APPLICATION(gtk_app.get()), window_state_folder());
  // A session that ends (or a terminal's Ctrl-C) closes the shell like the window's close button:
  // the page is asked about unsaved work, for a bounded time, and the web view's storage is
  // written out. A second signal ends it at once.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal_number, +[](gpointer data) -> gboolean {
      auto* shell = static_cast<Application*>(data);
      auto* gtk_application = GTK_APPLICATION(g_application_get_default());
      if (gtk_application == nullptr) return G_SOURCE_CONTINUE;
      if (shell->quit_requested || !shell->main_window) {
        g_application_quit(G_APPLICATION(gtk_application));
      } else {
        shell->quit_requested = true;
        quit_through_window(gtk_application, shell->main_window->window(), kQuitBoundSeconds);
      }
      return G_SOURCE_CONTINUE;
    }, app.get());
  }
  attach_process_control(G_APPLICATION(gtk_app.get()));
  const int status = g_application_run(G_APPLICATION(gtk_app.get()), 0, nullptr);
  // Before the exit or a restart: what still runs for the application ends in order.
  if (app->options.on_loop_ended) app->options.on_loop_ended();
  gtk_app.reset();  // the application's bus name goes before a restart
  if (!app->setup_error.empty()) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", app->setup_error.c_str());
    return 1;
  }
  return finish_process_control(status);
}

}  // namespace larkspire::linux_platform
