#pragma once
// The head of one HTTP/1.x request, as the local-file server needs it: read and judged
// before a single byte of a body would be.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mavrix::shell {

struct HttpRequest {
    std::string method;
    std::string target;                // the request target as sent (still percent-encoded)
    bool http11 = false;               // HTTP/1.1: the connection stays open unless it says close
    std::optional<std::string> host;   // every Host field, joined with ", "
    std::optional<std::string> range;
    bool has_body = false;             // a Content-Length other than 0, or any Transfer-Encoding
    bool wants_close = false;          // Connection: close
};

// Where the head in buf ends (just past its blank line), or npos while it is incomplete. The
// search starts at from: a caller that adds bytes to buf resumes where the last search could
// not decide (head_search_resume).
std::size_t request_head_end(std::string_view buf, std::size_t from = 0);

// Where to resume the search once bytes are added to a buffer of this size that held no end:
// a line feed in its last two bytes may still begin the blank line.
inline std::size_t head_search_resume(std::size_t searched_size) { return searched_size < 2 ? 0 : searched_size - 2; }

// Reads a head (request line and fields, through the blank line); nothing when it is not a
// well-formed HTTP/1.x request head.
std::optional<HttpRequest> parse_request_head(std::string_view head);

}  // namespace mavrix::shell
