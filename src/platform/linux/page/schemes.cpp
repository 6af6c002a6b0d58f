/*
 * Serves the shell's own pages from the embedded assets under one custom URL scheme and registers
 * that scheme with WebKit. For each request to the scheme WebKit calls serve_local_page, which
 * looks the path up among the assets and decompresses the match. It then passes the page to finish
 * with a Content-Security-Policy header, or fails the request with a not-found error. The scheme
 * is served only after register_shell_schemes has run on the context.
 */
#include "platform/linux/page/schemes.h"

#include <string>

#include "platform/embedded_assets.h"
#include "platform/linux/support/glib_ptr.h"
#include "shell/identity/app_info.h"
#include "shell/navigation/connection_page.h"
#include "shell/identity/local_pages.h"

namespace larkspire::linux_platform {
namespace {

// Wraps the body in an in-memory stream, sets status and content type, and completes the request;
// headers, when given, go to the response with it.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            const char* content_type, SoupMessageHeaders* headers) {
  // Read before the move below, which leaves `body` in an unspecified state.
  const gsize size = body.size();
  // The text moves onto the heap and the GBytes free function deletes it once the last reference
  // to the bytes is dropped, so the data stays valid after this function returns without being
  // copied again.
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
  // Only URIs beginning with the scheme and "://localhost/" are looked up; any other host finds no
  // asset and ends in the not-found error. A null path is looked up as "/".
  const assets::Asset* asset =
      g_str_has_prefix(uri, prefix.c_str()) ? assets::find_asset(path != nullptr ? path : "/") : nullptr;
  // A missing asset and a failed decompression both leave `body` empty and share the same error.
  std::optional<std::string> body = asset != nullptr ? assets::decompress(*asset) : std::nullopt;
  if (!body) {
    glib::ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // For example, an asset whose mime type is "text/html" is sent as "text/html; charset=utf-8".
  const std::string content_type = std::string(asset->mime_type) + "; charset=utf-8";
  // Defence in depth: the page takes no outside input, and should it ever, no
  // code runs but its own inline script (allowed by hash) and it can connect
  // only to the portal.
  const std::string policy =
      shell::connection_page_csp(shell::resolve_portal_url(), shell::resolve_portal_url_from(std::nullopt),
                                 {assets::kScriptSourceHash, assets::kStyleSourceHash});
  // No unref here: the headers are handed to finish, which gives them to the response.
  auto headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  finish(request, 200, "OK", std::move(*body), content_type.c_str(), headers);
}

}  // namespace

void register_shell_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string page_scheme(shell::LOCAL_PAGE_SCHEME);

  // No user data and no destroy notify, since serve_local_page keeps no state.
  webkit_web_context_register_uri_scheme(context, page_scheme.c_str(), &serve_local_page, nullptr, nullptr);
  // Secure and display-isolated: no remote page can frame or open the shell's
  // own pages and borrow their rights.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, page_scheme.c_str());
}

}  // namespace larkspire::linux_platform
