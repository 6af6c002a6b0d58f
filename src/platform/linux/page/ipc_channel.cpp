#include "platform/linux/page/ipc_channel.h"

#include <optional>
#include <string>

#include "common/strict_json.h"
#include "common/unicode_text.h"
#include "platform/embedded_assets.h"
#include "platform/linux/support/glib_ptr.h"
#include "platform/linux/page/user_scripts.h"
#include "shell/identity/app_info.h"
#include "shell/bridge/ipc_gate.h"
#include "shell/identity/local_pages.h"

namespace larkspire::linux_platform {
namespace {

// Larger arguments are refused before they are parsed; the script world sends
// only this mark for arguments over the bound, so they never reach the shell.
constexpr std::size_t kMaxIpcArguments = 1024 * 1024;
constexpr std::string_view kArgumentsTooLarge = "\x01";
// The whole message: the arguments with room for the origin and the command
// name (which the script world bounds far below this).
constexpr std::size_t kMaxIpcMessage = kMaxIpcArguments + 64 * 1024;

struct IpcCall {
  std::string origin;
  std::string command;
  std::string arguments;  // JSON text
};

// "origin LF arguments LF command LF", as the shell's script world sends it;
// anything else (over the bound, not UTF-8, cut short) is no call.
std::optional<IpcCall> read_call(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  // As bytes with their length: a NUL inside the command must not end it early.
  glib::BytesPtr text(jsc_value_to_string_as_bytes(message));
  if (!text) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
  std::string_view call(data != nullptr ? data : "", size);
  if (call.size() > kMaxIpcMessage || !call.ends_with('\n') || !text::is_valid_utf8(call)) return std::nullopt;
  call.remove_suffix(1);
  const auto origin_end = call.find('\n');
  if (origin_end == std::string_view::npos) return std::nullopt;
  const auto arguments_end = call.find('\n', origin_end + 1);
  if (arguments_end == std::string_view::npos) return std::nullopt;
  return IpcCall{std::string(call.substr(0, origin_end)),
                 std::string(call.substr(arguments_end + 1)),
                 std::string(call.substr(origin_end + 1, arguments_end - origin_end - 1))};
}

// A refused call learns nothing but the refusal.
void refuse(WebKitScriptMessageReply* reply) { webkit_script_message_reply_return_error_message(reply, "refused"); }

std::string answer_body(const shell::CommandAnswer& result) {
  try {
    return shell::ipc_answer_body(
        result.ok, result.ok ? result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                             : nlohmann::json(result.error).dump(-1, ' ', false,
                                                                 nlohmann::json::error_handler_t::replace));
  } catch (const std::exception&) {
    return shell::ipc_answer_body(false, nlohmann::json(std::string("internal error")).dump());
  }
}

// The reply and its script context, held until the command answers.
struct PendingReply {
  glib::ScriptReplyPtr reply;
  glib::ObjectPtr<JSCContext> context;

  void answer(const shell::CommandAnswer& result) {
    const std::string body = answer_body(result);
    auto value = glib::adopt(jsc_value_new_string(context.get(), body.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }
};

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto& commands = *static_cast<shell::CommandContext*>(data);
  const std::optional<IpcCall> call = read_call(message);
  // The handler lives on the main window's content manager only.
  if (!call || !shell::check_ipc_call({call->origin, shell::MAIN_WINDOW_LABEL, call->command}).allowed) {
    refuse(reply);
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(
      PendingReply{glib::ScriptReplyPtr(webkit_script_message_reply_ref(reply)),
                   glib::retain(jsc_value_get_context(message))});
  if (call->arguments.size() > kMaxIpcArguments || call->arguments == kArgumentsTooLarge) {
    pending->answer(shell::CommandAnswer::failure("invalid args for command `" + call->command +
                                                  "`: the arguments are too large"));
    return TRUE;
  }
  auto parsed = json::parse_strict(call->arguments);
  if (!parsed) {
    pending->answer(shell::CommandAnswer::failure("invalid args for command `" + call->command +
                                                  "`: " + parsed.error()));
    return TRUE;
  }
  if (!shell::invoke_command(call->command, *parsed, commands,
                             [pending](shell::CommandAnswer result) { pending->answer(result); })) {
    refuse(pending->reply.get());
  }
  return TRUE;
}

}  // namespace

void install_ipc_channel(WebKitUserContentManager* manager, shell::CommandContext& commands) {
  const std::string world(shell::IPC_SCRIPT_WORLD);
  const std::string handler(shell::IPC_MESSAGE_HANDLER);
  g_signal_connect(manager, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_ipc_message), &commands);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), world.c_str());
  add_document_start_script(manager, assets::ipc_world_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, world.c_str());
  add_document_start_script(manager, assets::ipc_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
}

}  // namespace larkspire::linux_platform
