#pragma once
// What the local-file server answers a request head: judged on the head alone (method, body,
// Host, token, grant), before anything after it is read. The socket work is file_server.cpp's.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/http_request.hpp"
#include "shell/local_files.hpp"
#include "tools/process.hpp"

namespace mavrix::shell {

// The statuses this server answers with.
enum HttpStatus : unsigned {
    kOk = 200,
    kNoContent = 204,
    kPartialContent = 206,
    kBadRequest = 400,
    kForbidden = 403,
    kNotFound = 404,
    kMethodNotAllowed = 405,
    kContentTooLarge = 413,
    kRangeNotSatisfiable = 416,
    kMisdirected = 421,
    kHeadTooLarge = 431,
    kUnavailable = 503,
};

// One response: a status, its fields, and either a short text or a part of an open file.
struct FileReply {
    unsigned status = kOk;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string text;
    UniqueFd file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // of the file part
    bool head_only = false;    // a HEAD request: the head goes out, the body does not
    bool close = false;        // the connection closes after it
};

// A refusal: the status as a line of text, and the connection closes after it.
FileReply refusal(unsigned status);

// The status line and fields, ending with the blank line. A connection kept open says how long
// it may then stay idle (whole seconds, rounded down), so a client stops reusing it before the
// server closes it rather than sending a request into the close.
std::string response_head(const FileReply& reply, std::chrono::milliseconds idle_limit);

// Judges request heads for one server: its Host ("127.0.0.1:PORT") and token, and the files
// granted to the page. The grants must outlive it.
class FileAnswers {
public:
    FileAnswers(const LocalFileGrants& grants, std::string token, std::string host)
        : grants_(grants), token_(std::move(token)), host_(std::move(host)) {}

    // The answer to a complete head (through its blank line); a granted file is opened here.
    FileReply answer(const std::string& head) const;
    // A connection taken beyond the limit: asked to come back shortly, rather than reset.
    static FileReply over_limit(const std::string& head);

private:
    FileReply judge(const std::optional<HttpRequest>& request) const;
    FileReply serve(const std::string& path, const std::optional<std::string>& range) const;

    const LocalFileGrants& grants_;
    std::string token_;
    std::string host_;
};

}  // namespace mavrix::shell
