#include "platform/linux/desktop/tray_icon.h"

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "shell/identity/app_info.h"
#include "shell/platform_services.h"
#include "shell/desktop/tray.h"

namespace larkspire::linux_platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The application's icon with a mark, compiled in with the icon (app_icons.gresource.xml).
const std::string kIconName(build::kAppId);
const std::string kAttentionIconName = std::string(build::kAppId) + "-attention";
constexpr const char* kIconResources = "/ru/larkspire/larkspire/portal/icons";
constexpr int kPixmapSizes[] = {32, 64};
constexpr unsigned kRegistrationAttempts = 5;

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)XML";

GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The icon's pixels as ARGB32 in network byte order, for hosts that cannot find it by
// name in their icon theme (the names are only in an installed theme). Made once per icon.
GVariant* icon_pixmaps(const std::string& name) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const int size : kPixmapSizes) {
    const std::string resource =
        std::string(kIconResources) + (size <= 32 ? "/32x32/apps/" : "/128x128/apps/") + name + ".png";
    glib::ObjectPtr<GdkPixbuf> image(
        gdk_pixbuf_new_from_resource_at_scale(resource.c_str(), size, size, TRUE, nullptr));
    if (!image) continue;
    glib::ObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
    const int width = gdk_pixbuf_get_width(rgba.get());
    const int height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    std::vector<guchar> argb;
    argb.reserve(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * 4;
        argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
      }
    }
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

// The icon's name where the desktop's icon theme has it (an installed package or AppDir), else
// "": a host that finds no icon by its name shows a placeholder instead of the pixels.
// Looked up once: the desktop's folders, not the executable's own icons (a theme of its own,
// without the resource path GtkApplication adds to the default one).
const std::string& name_in_theme(const std::string& name) {
  static std::map<std::string, std::string> found;
  if (const auto known = found.find(name); known != found.end()) return known->second;
  glib::ObjectPtr<GtkIconTheme> theme(gtk_icon_theme_new());
  return found[name] = gtk_icon_theme_has_icon(theme.get(), name.c_str()) ? name : std::string();
}

GVariant* cached_pixmaps(bool attention) {
  static GVariant* icon = icon_pixmaps(kIconName);
  static GVariant* attention_icon = icon_pixmaps(kAttentionIconName);
  return g_variant_ref(attention ? attention_icon : icon);
}

}  // namespace

TrayIcon::TrayIcon(GDBusConnection* bus, Actions actions) : actions_(std::move(actions)) {
  if (bus == nullptr) return;
  bus_ = glib::retain(bus);
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  static const GDBusInterfaceVTable item_vtable{on_item_call, on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_property, nullptr, {}};
  item_registration_ = g_dbus_connection_register_object(bus, kItemPath, introspection()->interfaces[0],
                                                         &item_vtable, this, nullptr, nullptr);
  menu_registration_ = g_dbus_connection_register_object(bus, kMenuPath, introspection()->interfaces[1],
                                                         &menu_vtable, this, nullptr, nullptr);
  owner_id_ = g_bus_own_name_on_connection(bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                           nullptr, nullptr, nullptr);
  host_subscription_ = g_dbus_connection_signal_subscribe(
      bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer self) {
        auto* tray = static_cast<TrayIcon*>(self);
        if (g_str_equal(signal, "StatusNotifierHostRegistered")) tray->set_tray_state(tray->registered_, true);
        if (g_str_equal(signal, "StatusNotifierHostUnregistered")) tray->read_host_registered();
      },
      this, nullptr);
  watcher_watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

TrayIcon::~TrayIcon() {
  if (!bus_) return;
  if (retry_source_ != 0) g_source_remove(retry_source_);
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (host_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), host_subscription_);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  if (item_registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  if (menu_registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
}

void TrayIcon::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->registration_attempts_ = 0;
  if (tray->retry_source_ != 0) g_source_remove(tray->retry_source_);
  tray->retry_source_ = 0;
  tray->register_with_watcher();
}

void TrayIcon::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  if (tray->retry_source_ != 0) g_source_remove(tray->retry_source_);
  tray->retry_source_ = 0;
  tray->set_tray_state(false, false);
}

void TrayIcon::set_tray_state(bool registered, bool host_registered) {
  const bool was_shown = shown();
  registered_ = registered;
  host_registered_ = host_registered;
  if (shown() != was_shown && actions_.shown_changed) actions_.shown_changed(shown());
}

std::string TrayIcon::take_activation_token() { return std::exchange(activation_token_, std::string()); }

void TrayIcon::register_with_watcher() {
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        glib::ErrorOut error;
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        auto* tray = static_cast<TrayIcon*>(self);
        if (!reply) {
          shell::log_line("tray icon not registered: " + std::string(error.message()));
          // A watcher that has only just come up may not answer yet: ask again a little later.
          if (++tray->registration_attempts_ < kRegistrationAttempts) {
            tray->retry_source_ = g_timeout_add_seconds(1, +[](gpointer data) -> gboolean {
              auto* retried = static_cast<TrayIcon*>(data);
              retried->retry_source_ = 0;
              retried->register_with_watcher();
              return G_SOURCE_REMOVE;
            }, tray);
          }
          return;
        }
        tray->registration_attempts_ = 0;
        tray->set_tray_state(true, tray->host_registered_);
        tray->read_host_registered();
      },
      this);
}

void TrayIcon::read_host_registered() {
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        auto* tray = static_cast<TrayIcon*>(self);
        if (!reply) return;
        GVariant* boxed = nullptr;
        g_variant_get(reply.get(), "(v)", &boxed);
        glib::VariantPtr value(boxed);
        tray->set_tray_state(tray->registered_, value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                                                    g_variant_get_boolean(value.get()));
      },
      this);
}

void TrayIcon::emit_item_signal(const char* name, GVariant* parameters) {
  if (!bus_) return;
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, name, parameters, nullptr);
}

void TrayIcon::set_unread(std::uint32_t unread) {
  if (unread == unread_) return;
  const bool status_changes = shell::tray_status(unread) != shell::tray_status(unread_);
  unread_ = unread;
  // Hosts redraw only on these signals; some (Xfce's panel) only on an icon signal, so a
  // change of status announces both icons too.
  if (status_changes) {
    emit_item_signal("NewStatus", g_variant_new("(s)", std::string(shell::tray_status(unread)).c_str()));
    emit_item_signal("NewIcon", nullptr);
    emit_item_signal("NewAttentionIcon", nullptr);
  }
  emit_item_signal("NewToolTip", nullptr);
}

void TrayIcon::autostart_changed() {
  if (!bus_) return;
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(&updated, "(i@a{sv})", static_cast<int>(shell::TrayMenuItem::Autostart),
                        menu_item_properties(static_cast<int>(shell::TrayMenuItem::Autostart)));
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
                                g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                                              g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
                                nullptr);
}

void TrayIcon::on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_str_equal(method, "ProvideXdgActivationToken")) {
    // Hosts that offer a token (GNOME's AppIndicator extension, KDE) send it just before
    // the activation it belongs to.
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    tray->activation_token_ = token;
  } else if (g_str_equal(method, "Activate")) {
    const std::string token = tray->take_activation_token();
    if (tray->actions_.activate) tray->actions_.activate(token);
  } else if (g_str_equal(method, "SecondaryActivate")) {
    const std::string token = tray->take_activation_token();
    if (tray->actions_.open) tray->actions_.open(token);
  }
}

GVariant* TrayIcon::on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* property, GError**, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const std::string app_id(build::kAppId);
  if (g_str_equal(property, "Category")) return g_variant_new_string("Communications");
  if (g_str_equal(property, "Id")) return g_variant_new_string(app_id.c_str());
  if (g_str_equal(property, "Title")) return g_variant_new_string(std::string(shell::TRAY_TITLE).c_str());
  if (g_str_equal(property, "Status")) {
    return g_variant_new_string(std::string(shell::tray_status(tray->unread_)).c_str());
  }
  if (g_str_equal(property, "WindowId")) return g_variant_new_int32(0);
  // While something is unread the icon itself carries the mark too: hosts that ignore the status
  // show it, and hosts that redraw only when the icon changes (Xfce's panel) drop it once all is read.
  const bool unread = tray->unread_ > 0;
  if (g_str_equal(property, "IconName")) {
    return g_variant_new_string(name_in_theme(unread ? kAttentionIconName : kIconName).c_str());
  }
  if (g_str_equal(property, "IconPixmap")) return cached_pixmaps(unread);
  if (g_str_equal(property, "AttentionIconName")) {
    return g_variant_new_string(name_in_theme(kAttentionIconName).c_str());
  }
  if (g_str_equal(property, "AttentionIconPixmap")) return cached_pixmaps(true);
  if (g_str_equal(property, "OverlayIconName") || g_str_equal(property, "AttentionMovieName")) {
    return g_variant_new_string("");
  }
  if (g_str_equal(property, "OverlayIconPixmap")) return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (g_str_equal(property, "ToolTip")) {
    return g_variant_new("(s@a(iiay)ss)", name_in_theme(kIconName).c_str(), g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         shell::tray_tooltip(tray->unread_).c_str(), "");
  }
  if (g_str_equal(property, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (g_str_equal(property, "Menu")) return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

GVariant* TrayIcon::menu_item_properties(int id) const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const auto label = [&](std::string_view text) {
    g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(std::string(text).c_str()));
  };
  switch (static_cast<shell::TrayMenuItem>(id)) {
    case shell::TrayMenuItem::Open: label(shell::TRAY_OPEN_LABEL); break;
    case shell::TrayMenuItem::Autostart:
      label(shell::TRAY_AUTOSTART_LABEL);
      g_variant_builder_add(&properties, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&properties, "{sv}", "toggle-state",
                            g_variant_new_int32(actions_.autostart_enabled && actions_.autostart_enabled() ? 1 : 0));
      break;
    case shell::TrayMenuItem::Separator:
      g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
      break;
    case shell::TrayMenuItem::Quit: label(shell::TRAY_QUIT_LABEL); break;
    default:
      g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
      break;
  }
  return g_variant_builder_end(&properties);
}

GVariant* TrayIcon::menu_layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const auto item : {shell::TrayMenuItem::Open, shell::TrayMenuItem::Autostart, shell::TrayMenuItem::Separator,
                          shell::TrayMenuItem::Quit}) {
    const int id = static_cast<int>(item);
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}@av)", id, menu_item_properties(id),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
  }
  return g_variant_new("(i@a{sv}@av)", 0, menu_item_properties(0), g_variant_builder_end(&children));
}

void TrayIcon::run_menu_item(int id) {
  switch (static_cast<shell::TrayMenuItem>(id)) {
    case shell::TrayMenuItem::Open:
      if (actions_.open) actions_.open(take_activation_token());
      break;
    case shell::TrayMenuItem::Autostart:
      if (actions_.set_autostart && actions_.autostart_enabled) actions_.set_autostart(!actions_.autostart_enabled());
      autostart_changed();
      break;
    case shell::TrayMenuItem::Quit:
      if (actions_.quit) actions_.quit();
      break;
    default: break;
  }
}

void TrayIcon::on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  if (g_str_equal(method, "GetLayout")) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", tray->menu_revision_, tray->menu_layout()));
  } else if (g_str_equal(method, "GetGroupProperties")) {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    int id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      if (id >= 0 && id <= static_cast<int>(shell::TrayMenuItem::Quit)) {
        g_variant_builder_add(&result, "(i@a{sv})", id, tray->menu_item_properties(id));
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
  } else if (g_str_equal(method, "GetProperty")) {
    int id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    glib::VariantPtr properties(g_variant_ref_sink(tray->menu_item_properties(id)));
    GVariant* value = g_variant_lookup_value(properties.get(), name, nullptr);
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (g_str_equal(method, "Event")) {
    int id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_str_equal(event, "clicked")) tray->run_menu_item(id);
  } else if (g_str_equal(method, "EventGroup")) {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<int> clicked;
    int id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (g_str_equal(event, "clicked")) clicked.push_back(id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (const int item : clicked) tray->run_menu_item(item);
  } else if (g_str_equal(method, "AboutToShow")) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (g_str_equal(method, "AboutToShowGroup")) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* TrayIcon::on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                     GError**, gpointer) {
  if (g_str_equal(property, "Version")) return g_variant_new_uint32(3);
  if (g_str_equal(property, "TextDirection")) return g_variant_new_string("ltr");
  if (g_str_equal(property, "Status")) return g_variant_new_string("normal");
  if (g_str_equal(property, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace larkspire::linux_platform
