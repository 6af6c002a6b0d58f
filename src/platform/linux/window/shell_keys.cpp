#include "platform/linux/window/shell_keys.h"

#include <algorithm>
#include <memory>
#include <string>

namespace larkspire::linux_platform {
namespace {

struct BoundKey {
  std::shared_ptr<ShellKeyHandler> handler;
  shell::ShellKeyAction action;
};

GtkShortcutController* new_controller(GtkWindow* window, GtkPropagationPhase phase) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(controller, phase);
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
  return GTK_SHORTCUT_CONTROLLER(controller);
}

}  // namespace

void add_shell_keys(GtkWindow* window, std::initializer_list<shell::ShellKeyAction> actions,
                    ShellKeyHandler handler) {
  auto shared = std::make_shared<ShellKeyHandler>(std::move(handler));
  GtkShortcutController* page_first = nullptr;
  GtkShortcutController* shell_first = nullptr;
  for (const shell::ShellKey& key : shell::shell_keys()) {
    if (std::find(actions.begin(), actions.end(), key.action) == actions.end()) continue;
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(std::string(key.accelerator).c_str());
    if (trigger == nullptr) continue;
    GtkShortcutAction* action = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
          const auto* bound = static_cast<BoundKey*>(data);
          (*bound->handler)(bound->action);
          return TRUE;
        },
        new BoundKey{shared, key.action}, +[](gpointer data) { delete static_cast<BoundKey*>(data); });
    GtkShortcutController*& controller = shell::page_gets_key_first(key.action) ? page_first : shell_first;
    if (controller == nullptr) {
      controller = new_controller(window, shell::page_gets_key_first(key.action) ? GTK_PHASE_BUBBLE : GTK_PHASE_CAPTURE);
    }
    gtk_shortcut_controller_add_shortcut(controller, gtk_shortcut_new(trigger, action));
  }
}

}  // namespace larkspire::linux_platform
