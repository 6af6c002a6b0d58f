/*
 * Serves two custom URL schemes for WebKit: the shell's own pages from the embedded assets, and an
 * IPC endpoint that pages call with a command in the path and JSON arguments in the body. An IPC
 * request must pass check_ipc_request and a localhost prefix check, or it gets a 403. An accepted
 * call lives in an IpcCall that holds the request and its body stream while the body is read, up
 * to kMaxIpcBody. A body already in memory is read at once; any other is read chunk by chunk, with
 * ownership of the call passing through each async callback. run_command then parses the body
 * strictly and invokes the command, and the answer goes back allowing the caller's origin for
 * CORS.
 */
#include "platform/linux/schemes.h"

#include <string>

#include "common/strict_json.h"
#include "platform/embedded_assets.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/main_window.h"
#include "shell/app_info.h"
#include "shell/connection_page.h"
#include "shell/ipc_gate.h"
#include "shell/local_pages.h"

namespace larkspire::linux_platform {
namespace {

// Larger request bodies are refused before they are read further.
constexpr gsize kMaxIpcBody = 1024 * 1024;
// The size asked for in each asynchronous read; a body usually arrives over several reads, each
// checked against kMaxIpcBody before it is kept.
constexpr gsize kReadChunk = 64 * 1024;

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            const char* content_type, SoupMessageHeaders* headers) {
  const gsize size = body.size();
  // The text moves onto the heap and is deleted by the GBytes free function, so it outlives this
  // call without a second copy.
  auto* copy = new std::string(std::move(body));
  glib::BytesPtr bytes(g_bytes_new_with_free_func(copy->data(), copy->size(),
                                                  [](gpointer data) { delete static_cast<std::string*>(data); },
                                                  copy));
  auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  if (headers != nullptr) webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- The shell's own pages -------------------------------------------------

void serve_local_page(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string prefix = std::string(shell::LOCAL_PAGE_SCHEME) + "://localhost/";
  // Any host other than localhost finds no asset; a null path is looked up as "/".
  const assets::Asset* asset =
      g_str_has_prefix(uri, prefix.c_str()) ? assets::find_asset(path != nullptr ? path : "/") : nullptr;
  std::optional<std::string> body = asset != nullptr ? assets::decompress(*asset) : std::nullopt;
  if (!body) {
    glib::ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const std::string content_type = std::string(asset->mime_type) + "; charset=utf-8";
  // Defence in depth: the page takes no outside input, and should it ever, no
  // code runs but its own inline script (allowed by hash) and it can reach only
  // the IPC and the portal.
  const std::string policy =
      shell::connection_page_csp(shell::resolve_portal_url(), shell::resolve_portal_url_from(std::nullopt),
                                 {assets::kScriptSourceHash, assets::kStyleSourceHash});
  auto headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  finish(request, 200, "OK", std::move(*body), content_type.c_str(), headers);
}

// --- The IPC endpoint -------------------------------------------------------

struct IpcCall {
  // A held reference keeps the request valid while the body is read and the command runs, both of
  // which may finish after serve_ipc returns.
  glib::ObjectPtr<WebKitURISchemeRequest> request;
  glib::ObjectPtr<GInputStream> body_stream;
  // Not owned; the endpoint given to register_shell_schemes.
  IpcEndpoint* endpoint;
  std::string command;
  // The origin the gate approved, echoed as Access-Control-Allow-Origin so only that caller can
  // read the answer.
  std::string origin;
  // The request body as read so far; never longer than kMaxIpcBody.
  std::string body;
};

// The same opaque 403 for every rejected request, not cacheable.
void refuse(WebKitURISchemeRequest* request) {
  // No Access-Control-Allow-Origin: the page learns nothing but the refusal.
  auto headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  finish(request, 403, "Forbidden", "\"not allowed\"", "application/json", headers);
}

// Serialises the value on success, or the error text as a JSON string on failure, replacing
// invalid UTF-8 rather than throwing on it. Should building the body throw anyway, a generic
// internal error is sent in its place.
void answer(IpcCall& call, const shell::CommandAnswer& result) {
  std::string payload;
  try {
    payload = shell::ipc_answer_body(result.ok, result.ok ? result.value.dump(-1, ' ', false,
                                                                               nlohmann::json::error_handler_t::replace)
                                                          : nlohmann::json(result.error).dump(
                                                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const std::exception& ex) {
    payload = shell::ipc_answer_body(false, nlohmann::json(std::string("internal error")).dump());
  }
  auto headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", call.origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Answers differ per origin, so caches must not reuse one origin's answer for another.
  soup_message_headers_append(headers, "Vary", "Origin");
  finish(call.request.get(), 200, "OK", std::move(payload), "application/json", headers);
}

void run_command(std::unique_ptr<IpcCall> call) {
  // An empty body is parsed as "{}", so a command called without arguments receives an empty
  // object.
  auto parsed = json::parse_strict(call->body.empty() ? std::string_view("{}") : std::string_view(call->body));
  // Shared from here on because the completion callback may run later and must keep the call, and
  // so the request, alive until it answers.
  auto shared = std::shared_ptr<IpcCall>(std::move(call));
  if (!parsed) {
    answer(*shared, shell::CommandAnswer::failure("invalid args for command `" + shared->command +
                                                  "`: " + parsed.error()));
    return;
  }
  shell::invoke_command(shared->command, *parsed, *shared->endpoint->commands,
                        [shared](shell::CommandAnswer result) { answer(*shared, result); });
}

// Declared ahead because on_body_chunk and read_more call each other.
void read_more(std::unique_ptr<IpcCall> call);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership read_more released; unless the call is passed on, it is freed when
  // this function returns.
  std::unique_ptr<IpcCall> call(static_cast<IpcCall*>(data));
  glib::ErrorOut error;
  glib::BytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
  // A failed read answers with a failure and the command never runs.
  if (!chunk) {
    answer(*call, shell::CommandAnswer::failure("invalid args for command `" + call->command +
                                                "`: the request body could not be read"));
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  // A zero-length chunk marks the end of the stream, so the body is complete.
  if (size == 0) {
    run_command(std::move(call));
    return;
  }
  // Checked before appending: with 1 MiB minus 10 bytes already read, a further 64 KiB chunk is
  // refused, so the body never exceeds kMaxIpcBody.
  if (call->body.size() + size > kMaxIpcBody) {
    answer(*call, shell::CommandAnswer::failure("invalid args for command `" + call->command +
                                                "`: the arguments are too large"));
    return;
  }
  call->body.append(bytes, size);
  read_more(std::move(call));
}

void read_more(std::unique_ptr<IpcCall> call) {
  GInputStream* stream = call->body_stream.get();
  // The call is released into the callback's user data and retaken in on_body_chunk; no
  // cancellable is passed.
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, &on_body_chunk, call.release());
}

// WebKit calls this for each IPC request; `data` is the IpcEndpoint given at registration.
void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* endpoint = static_cast<IpcEndpoint*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* content_type = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only a request from the main window's own view carries the main window label; any other view,
  // or no main view yet, gets an empty label for the gate to judge.
  const bool from_main_view = endpoint->main_window->web_view() != nullptr &&
                              webkit_uri_scheme_request_get_web_view(request) == endpoint->main_window->web_view();
  const std::string expected_prefix = std::string(shell::IPC_SCHEME) + "://localhost/";

  shell::IpcRequestFacts facts;
  facts.method = method != nullptr ? method : "";
  if (origin != nullptr) facts.origin = origin;
  if (content_type != nullptr) facts.content_type = content_type;
  facts.window_label = from_main_view ? shell::MAIN_WINDOW_LABEL : std::string_view();
  facts.path = path != nullptr ? path : "";
  const shell::IpcGateVerdict verdict = check_ipc_request(facts);
  // Both the gate's verdict and the localhost host must pass, and either failure gets the same
  // refusal.
  if (!verdict.allowed || !g_str_has_prefix(uri, expected_prefix.c_str())) {
    refuse(request);
    return;
  }

  auto call = std::make_unique<IpcCall>();
  call->request = glib::retain(request);
  call->endpoint = endpoint;
  call->command = verdict.command;
  call->origin = verdict.caller.origin;
  // The stream is owned by call->body_stream from the adopt below.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  // With no body the command runs on empty arguments, parsed as "{}".
  if (body == nullptr) {
    run_command(std::move(call));
    return;
  }
  call->body_stream = glib::adopt(body);
  // A memory stream is drained synchronously in 4 KiB pieces under the same size limit.
  if (G_IS_MEMORY_INPUT_STREAM(body)) {
    // Already in memory: read it at once rather than one main-loop turn per chunk.
    char chunk[4096];
    for (;;) {
      glib::ErrorOut error;
      const gssize read = g_input_stream_read(body, chunk, sizeof chunk, nullptr, error.out());
      // A read error leaves the loop, and what remains is then read asynchronously through
      // read_more.
      if (read < 0) break;
      if (read == 0) {
        run_command(std::move(call));
        return;
      }
      if (call->body.size() + static_cast<gsize>(read) > kMaxIpcBody) {
        answer(*call, shell::CommandAnswer::failure("invalid args for command `" + call->command +
                                                    "`: the arguments are too large"));
        return;
      }
      call->body.append(chunk, static_cast<std::size_t>(read));
    }
  }
  // Streams not in memory, and a memory stream whose synchronous read failed, are read
  // asynchronously.
  read_more(std::move(call));
}

}  // namespace

void register_shell_schemes(WebKitWebContext* context, IpcEndpoint* endpoint) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string page_scheme(shell::LOCAL_PAGE_SCHEME);
  const std::string ipc_scheme(shell::IPC_SCHEME);

  webkit_web_context_register_uri_scheme(context, page_scheme.c_str(), &serve_local_page, nullptr, nullptr);
  // Secure and display-isolated: no remote page can frame or open the shell's
  // own pages and borrow their rights.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, page_scheme.c_str());

  // The endpoint is passed as user data without a destroy notify; serve_ipc reads it on every
  // request, so it must stay alive as long as the scheme can be called.
  webkit_web_context_register_uri_scheme(context, ipc_scheme.c_str(), &serve_ipc, endpoint, nullptr);
  // Secure (https pages may call it) and CORS-enabled (fetch may reach it);
  // the handler checks the caller's origin itself.
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme.c_str());
  // CORS-enabled so that fetch from a page may reach it; each answer echoes only the origin the
  // gate approved.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme.c_str());
}

}  // namespace larkspire::linux_platform
