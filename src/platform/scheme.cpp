/*
 * Serves the program's own scheme from the embedded asset table. WebKit calls on_request for each
 * request, which looks the path up and hands the body to respond, which wraps it in a
 * stream-backed response. A foreign URI, a missing path or a lookup miss becomes a plain-text 404.
 * register_own_scheme installs the handler and marks the scheme secure and CORS-enabled.
 */
#include "platform/scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "context/context.hpp"

namespace platform {
namespace {

void respond(WebKitURISchemeRequest* request, std::string body, int status, std::string_view content_type) {
    // The string stays on the heap until the GBytes releases its data, and the free function then
    // deletes it, so the body text is handed over without being copied again.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string full_type(content_type);
    // The MIME type is the text before any ';'. For example, "text/plain; charset=utf-8" gives
    // "text/plain", while the full text goes into the header.
    std::string mime = full_type.substr(0, full_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    // WebKit needs Content-Type among the headers once any header is set (style sheets).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", full_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    if (status != 200) webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only this function's own references are dropped here.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Exact paths of the table only; any other host or path is not found, never a file read.
    std::optional<std::string> body;
    if (uri && is_own_page(uri) && path) body = context::find_asset(path);
    if (!body) {
        respond(request, "Not found", 404, "text/plain; charset=utf-8");
        return;
    }
    respond(request, std::move(*body), 200, context::content_type_for(path));
}

}  // namespace

void register_own_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kOwnScheme, on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kOwnScheme);
}

}  // namespace platform
