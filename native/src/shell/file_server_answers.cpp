#include "shell/file_server_answers.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <string_view>

#include "shell/byte_range.hpp"
#include "shell/http_request.hpp"
#include "shell/shell.hpp"

namespace mavrix::shell {

namespace {

// An answer over the limit asks the client to come back after this many seconds.
constexpr const char* kRetryAfterSeconds = "1";

const char* reason_phrase(unsigned status) {
    static constexpr std::pair<unsigned, const char*> kPhrases[] = {
        {kOk, "OK"},
        {kNoContent, "No Content"},
        {kPartialContent, "Partial Content"},
        {kBadRequest, "Bad Request"},
        {kForbidden, "Forbidden"},
        {kNotFound, "Not Found"},
        {kMethodNotAllowed, "Method Not Allowed"},
        {kContentTooLarge, "Content Too Large"},
        {kRangeNotSatisfiable, "Range Not Satisfiable"},
        {kMisdirected, "Misdirected Request"},
        {kHeadTooLarge, "Request Header Fields Too Large"},
        {kUnavailable, "Service Unavailable"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return phrase;
    return "Error";
}

std::string media_type_of(const std::string& path) {
    gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    std::string type = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(guessed);
    return type;
}

// A refusal of a request that may still be followed by another on the same connection.
FileReply refusal_keeping_open(unsigned status) {
    FileReply r = refusal(status);
    r.close = false;
    return r;
}

}  // namespace

FileReply FileAnswers::judge(const std::optional<HttpRequest>& request) const {
    if (!request) return refusal(kBadRequest);
    const std::string& method = request->method;
    const bool options = method == "OPTIONS";
    if (method != "GET" && method != "HEAD" && !options) {
        FileReply r = refusal(kMethodNotAllowed);
        r.fields.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    // Nothing is ever uploaded here: a body is refused before it is read.
    if (request->has_body) return refusal(kContentTooLarge);
    if (!request->host) return refusal(kBadRequest);
    // Another name for this address is a page elsewhere trying its luck (DNS rebinding).
    if (*request->host != host_) return refusal(kMisdirected);
    std::string_view target = request->target;
    target = target.substr(0, target.find_first_of("?#"));
    auto path = path_from_request(target, token_);
    if (!path) return refusal(kForbidden);

    const bool keep = request->http11 && !request->wants_close;
    if (options) {
        FileReply r;
        r.status = kNoContent;
        r.fields = {{"Access-Control-Allow-Methods", "GET, HEAD"}, {"Access-Control-Allow-Headers", "Range"}};
        r.close = !keep;
        return r;
    }
    FileReply r = serve(*path, request->range);
    r.close = r.close || !keep;
    return r;
}

FileReply refusal(unsigned status) {
    FileReply r;
    r.status = status;
    r.text = std::to_string(status) + " " + reason_phrase(status) + "\n";
    r.fields.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.close = true;
    return r;
}

std::string response_head(const FileReply& r, std::chrono::milliseconds idle_limit) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
    // Only the page reads these files; a fetch of a range asks first.
    head += "Access-Control-Allow-Origin: " + std::string(kPageOrigin) + "\r\n";
    head += "Access-Control-Expose-Headers: Content-Range, Accept-Ranges\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "X-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : r.fields) head += name + ": " + value + "\r\n";
    // A 204 has no body, and says nothing of one.
    if (r.status != kNoContent) {
        std::uint64_t length = r.file.valid() ? r.length : r.text.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (r.close)
        head += "Connection: close\r\n";
    else
        head += "Keep-Alive: timeout=" +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle_limit).count()) + "\r\n";
    head += "\r\n";
    return head;
}

FileReply FileAnswers::over_limit(const std::string& head) {
    FileReply r = refusal(kUnavailable);
    r.fields.emplace_back("Retry-After", kRetryAfterSeconds);
    auto request = parse_request_head(head);
    r.head_only = request && request->method == "HEAD";
    return r;
}

FileReply FileAnswers::answer(const std::string& head) const {
    auto request = parse_request_head(head);
    FileReply r = judge(request);
    // A HEAD request is answered with the head alone, refusals included.
    if (request && request->method == "HEAD") r.head_only = true;
    return r;
}

FileReply FileAnswers::serve(const std::string& path, const std::optional<std::string>& range) const {
    auto allowed = grants_.allowed_file(path);
    if (!allowed) return refusal_keeping_open(kForbidden);
    // Never waits: a path that is, or has become, a pipe or a device opens at once and
    // is then refused for what it is.
    UniqueFd fd(::open(allowed->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (allowed->identity && !(FileIdentity{st.st_dev, st.st_ino} == *allowed->identity)))
        return refusal_keeping_open(kNotFound);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    RangeAnswer asked = answer_range(range ? std::optional<std::string_view>(*range) : std::nullopt, size);
    if (asked.kind == RangeAnswer::Kind::Unsatisfiable) {
        FileReply r = refusal_keeping_open(kRangeNotSatisfiable);
        r.fields.emplace_back("Accept-Ranges", "bytes");
        r.fields.emplace_back("Content-Range", content_range(asked, size));
        return r;
    }
    FileReply r;
    r.fields.emplace_back("Content-Type", media_type_of(allowed->path.native()));
    r.fields.emplace_back("Accept-Ranges", "bytes");
    r.length = size;
    if (asked.kind == RangeAnswer::Kind::Partial) {
        r.status = kPartialContent;
        r.offset = asked.first;
        r.length = asked.last - asked.first + 1;
        r.fields.emplace_back("Content-Range", content_range(asked, size));
    }
    r.file = std::move(fd);
    return r;
}

}  // namespace mavrix::shell
