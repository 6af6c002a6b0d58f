/*
 * Wires the main window's page to the shell's zoom and reload keys, to Ctrl with the wheel, and to
 * spell checking that only starts once needed. Key actions and wheel steps both end in run, which
 * reads the current zoom as a whole percent and sets the percent the shell core returns. A keys
 * script and a typing script are injected into the shell's script world. The typing script's first
 * message enables spell checking for the whole web context.
 */
#include "platform/linux/window/page_controls.h"

#include <cmath>
#include <string>

#include "platform/embedded_assets.h"
#include "platform/linux/page/user_scripts.h"
#include "platform/linux/window/shell_keys.h"
#include "shell/identity/local_pages.h"
#include "shell/bridge/page_commands.h"
#include "shell/platform_services.h"
#include "shell/page/window_state.h"

namespace larkspire::linux_platform {
namespace {

// Null-terminated because WebKit takes a string vector and the missing-dictionary loop below stops
// at the null.
constexpr const char* kSpellingLanguages[] = {"ru_RU", "en_US", nullptr};

enum class PageCommand { ZoomIn, ZoomOut, ZoomReset, Reload };

// Rounded to whole percent so the core's zoom steps work on integers: a level of 1.1 gives 110,
// and 0.999 gives 100.
int zoom_percent(WebKitWebView* web_view) {
  return static_cast<int>(std::lround(webkit_web_view_get_zoom_level(web_view) * 100.0));
}

void run(PageCommand command, WebKitWebView* web_view) {
  switch (command) {
    case PageCommand::ZoomIn:
      webkit_web_view_set_zoom_level(web_view, shell::zoom_in(zoom_percent(web_view)) / 100.0);
      break;
    case PageCommand::ZoomOut:
      webkit_web_view_set_zoom_level(web_view, shell::zoom_out(zoom_percent(web_view)) / 100.0);
      break;
    case PageCommand::ZoomReset:
      webkit_web_view_set_zoom_level(web_view, shell::kDefaultZoomPercent / 100.0);
      break;
    case PageCommand::Reload: {
      const char* uri = webkit_web_view_get_uri(web_view);
      // The connection page gets the shell's retry script run inside it instead of a reload; a
      // view with no URI yet takes the reload branch.
      if (uri != nullptr && shell::is_connection_page(uri)) {
        const std::string script(shell::CONNECTION_RETRY_SCRIPT);
        webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      } else {
        webkit_web_view_reload(web_view);
      }
      break;
    }
  }
}

gboolean on_scroll(GtkWidget* web_view, GdkEventScroll* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;  // plain scrolling belongs to the page
  double dy = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    // Touchpads and fine wheels send smooth deltas; any nonzero vertical delta is exactly one zoom
    // step, so 0.2 and 3.0 both move one step.
    case GDK_SCROLL_SMOOTH: dy = event->delta_y; break;
    default: return FALSE;
  }
  // A purely horizontal smooth scroll has dy 0 and goes to the page unchanged.
  if (dy == 0) return FALSE;
  // Wheel up (negative dy) zooms in; returning TRUE keeps the page from also scrolling.
  run(dy < 0 ? PageCommand::ZoomIn : PageCommand::ZoomOut, WEBKIT_WEB_VIEW(web_view));
  return TRUE;
}

}  // namespace

void install_page_controls(GtkWindow* window, WebKitWebView* web_view) {
  using enum shell::ShellKeyAction;
  add_shell_keys(window, {ZoomIn, ZoomOut, ZoomReset, Reload}, [web_view](shell::ShellKeyAction action) {
    switch (action) {
      case ZoomIn: run(PageCommand::ZoomIn, web_view); break;
      case ZoomOut: run(PageCommand::ZoomOut, web_view); break;
      case ZoomReset: run(PageCommand::ZoomReset, web_view); break;
      // Reload is the only other action registered here, so the default branch serves it.
      default: run(PageCommand::Reload, web_view); break;
    }
  });

  // Before the page scrolls: Ctrl and the wheel zoom.
  g_signal_connect(web_view, "scroll-event", G_CALLBACK(on_scroll), nullptr);

  // The engine leaves Ctrl+Home and Ctrl+End to the page; a script in the shell's world scrolls.
  add_document_start_script(webkit_web_view_get_user_content_manager(web_view), assets::keys_world_script(),
                            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, std::string(shell::IPC_SCRIPT_WORLD).c_str());
}

namespace {

void enable_spell_checking(WebKitWebContext* context) {
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, kSpellingLanguages);
  // WebKit keeps only the languages it has a dictionary for.
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  // Each wanted language that is absent from the list WebKit kept is logged, once each time
  // checking is enabled.
  for (const char* const* wanted = kSpellingLanguages; *wanted != nullptr; ++wanted) {
    const bool found = loaded != nullptr && g_strv_contains(loaded, *wanted);
    if (!found) shell::log_line("spell checking: no dictionary for " + std::string(*wanted));
  }
}

void on_text_field_focused(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* context = WEBKIT_WEB_CONTEXT(data);
  // The first message enables checking; later ones find it enabled and skip, so the dictionaries
  // load once per context.
  if (!webkit_web_context_get_spell_checking_enabled(context)) enable_spell_checking(context);
}

}  // namespace

void enable_spell_checking_when_typing(WebKitUserContentManager* manager, WebKitWebContext* context) {
  const std::string world(shell::IPC_SCRIPT_WORLD);
  const std::string handler(shell::TYPING_MESSAGE_HANDLER);
  // Tied to the context: once the context is finalized the handler is disconnected, so it never
  // receives a dangling context.
  g_signal_connect_object(manager, ("script-message-received::" + handler).c_str(),
                          G_CALLBACK(on_text_field_focused), context, G_CONNECT_DEFAULT);
  // Registered in the shell's world, the same one the typing script is injected into, so that
  // script can post to it.
  webkit_user_content_manager_register_script_message_handler_in_world(manager, handler.c_str(), world.c_str());
  add_document_start_script(manager, assets::typing_world_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                            world.c_str());
}

}  // namespace larkspire::linux_platform
