/*
 * Finds where a request head ends in a buffer and turns a complete head into an HttpRequest
 * through libsoup's parser. parse_request_head takes the bytes through the blank line that
 * request_head_end locates, and copies what it keeps into strings before libsoup's objects are
 * freed.
 */
#include "shell/http_request.hpp"

#include <libsoup/soup.h>

#include <climits>

namespace mavrix::shell {

namespace {

std::optional<std::string> field(SoupMessageHeaders* headers, const char* name) {
    const char* value = soup_message_headers_get_list(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::size_t request_head_end(std::string_view buf, std::size_t from) {
    // Lines end at a line feed; a carriage return before it is optional.
    for (std::size_t at = buf.find('\n', from); at != std::string_view::npos; at = buf.find('\n', at + 1)) {
        // With "A\r\n\r\n" the feed at 2 is followed by "\r\n", so the end is 5. With the last
        // byte still to come both size checks fail, and the same feed must be looked at again
        // later.
        if (at + 1 < buf.size() && buf[at + 1] == '\n') return at + 2;
        if (at + 2 < buf.size() && buf[at + 1] == '\r' && buf[at + 2] == '\n') return at + 3;
    }
    return std::string_view::npos;
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
    // A NUL would end libsoup's copy of the fields early and hide the ones after it.
    if (head.empty() || head.size() > INT_MAX || head.find('\0') != std::string_view::npos) return std::nullopt;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    char* method = nullptr;
    char* target = nullptr;
    SoupHTTPVersion version = SOUP_HTTP_1_0;
    guint status = soup_headers_parse_request(head.data(), static_cast<int>(head.size()), headers, &method, &target,
                                              &version);
    std::optional<HttpRequest> request;
    if (status == SOUP_STATUS_OK && method && target) {
        HttpRequest r;
        r.method = method;
        r.target = target;
        r.http11 = version == SOUP_HTTP_1_1;
        r.host = field(headers, "Host");
        r.range = field(headers, "Range");
        auto length = field(headers, "Content-Length");
        // Compared as text, so "00", or "0, 0" from a repeated field, counts as a body.
        r.has_body = field(headers, "Transfer-Encoding").has_value() || (length && *length != "0");
        r.wants_close = soup_message_headers_header_contains(headers, "Connection", "close");
        request = std::move(r);
    }
    // Failed parses pass here too; g_free accepts null.
    g_free(method);
    g_free(target);
    soup_message_headers_unref(headers);
    return request;
}

}  // namespace mavrix::shell
