// The page's scheme: the compiled-in page set, by exact key.
#include <string>

#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

namespace {

// Answers the page's requests on its own scheme with compiled-in files. register_page_scheme ties
// serve_page_file to the web context; a request is matched against the origin, looked up by path,
// decompressed and sent through respond, and respond_text sends the error statuses the same way.
// stream_of moves the bytes into a heap string owned by the GBytes, which deletes it once the last
// reader lets go, so a body can outlive the handler that made it.
GInputStream* stream_of(std::string bytes) {
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return stream;
}

// Takes over the caller's reference to body and drops it at the end; length has to match the bytes
// in the stream.
void respond(WebKitURISchemeRequest* request, guint status, const char* reason, const char* content_type,
             GInputStream* body, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    // Also as a header, where the page's fetch sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, content_type, nullptr);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
}

void respond_text(WebKitURISchemeRequest* request, guint status, const char* reason) {
    std::string text = std::to_string(status) + " " + reason + "\n";
    // Measured before the move below empties text: "404 Not Found" and its newline give 14.
    auto length = static_cast<gint64>(text.size());
    respond(request, status, reason, "text/plain", stream_of(std::move(text)), length);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string origin = std::string(kPageOrigin) + "/";
    const PageFile* file = nullptr;
    if (uri.substr(0, origin.size()) == origin) file = find_page_file(webkit_uri_scheme_request_get_path(request));
    if (!file) {
        respond_text(request, 404, "Not Found");
        return;
    }
    auto bytes = decompress(*file);
    if (!bytes) {
        respond_text(request, 500, "Internal Server Error");
        return;
    }
    auto length = static_cast<gint64>(bytes->size());
    std::string type(media_type_for(file->key));
    respond(request, 200, "OK", type.c_str(), stream_of(std::move(*bytes)), length);
}

}  // namespace

// The key brings its own leading slash, since nothing is put between it and the origin.
std::string page_url(std::string_view key) { return std::string(kPageOrigin) + std::string(key); }

void register_page_scheme(Runtime& rt) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(rt.web_context);
    std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(rt.web_context, scheme.c_str(), serve_page_file, &rt, nullptr);
    // Secure and CORS-enabled, so the module script loads and the page is a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace mavrix::shell::gtk
