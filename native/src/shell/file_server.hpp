#pragma once
// The loopback HTTP server behind shell.fileUrl: GET and HEAD of the granted files and the
// snapshot images, by byte range, on a thread of its own so that no file ever blocks the
// window. Each request is judged on its head alone (method, body, Host, token) and a bad
// one is answered 4xx and closed before anything after its head is read; idle and
// half-sent connections are closed after a short timeout, and their number is bounded.
//
// Hand-written on plain sockets because libsoup's SoupServer reads a whole request body
// before its handlers can refuse it, and has neither an idle timeout nor a connection
// limit. libsoup still parses the request heads.
//
// In three parts: file_server_admission decides which connection is taken and whose place it
// takes, file_server_answers judges a request head and makes its answer, and file_server.cpp
// does the socket work between them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host/result.hpp"
#include "host/test_timeouts.hpp"
#include "shell/local_files.hpp"

namespace mavrix::shell {

// A connection must deliver a whole request head within this time (also between two
// requests on one connection), or it is closed.
inline constexpr std::chrono::seconds kRequestTimeout{10};
// A response whose client takes nothing for this long is dropped.
inline constexpr std::chrono::seconds kStalledResponseTimeout{30};
// Open connections at most. At the limit a new one displaces one that has sent nothing (the
// newest first, so a flood displaces itself and not the connections open before it). When
// every place holds a request, a few more are taken only to be answered 503 with Retry-After;
// the rest wait in the system's backlog. A pass of the loop accepts at most a quarter of the
// limit, after reading what the open connections sent.
inline constexpr std::size_t kMaxConnections = 32;
// A connection is not displaced before it has had this long to send its request.
inline constexpr std::chrono::milliseconds kDisplaceGrace{20};
// A request head longer than this is answered 431 and closed.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct FileServerLimits {
    // Both shrink under the test-only MAVRIX_TEST_TIMEOUT_SCALE.
    std::chrono::milliseconds request_timeout = scaled_timeout(kRequestTimeout);
    std::chrono::milliseconds stalled_response_timeout = scaled_timeout(kStalledResponseTimeout);
    std::size_t max_connections = kMaxConnections;
    std::size_t max_head_bytes = kMaxHeadBytes;
    std::chrono::milliseconds displace_grace = kDisplaceGrace;
};

class LocalFileServer {
public:
    // Listens on 127.0.0.1 at a port the system picks and serves until destroyed. The
    // grants must outlive the server.
    static Result<std::unique_ptr<LocalFileServer>> start(const LocalFileGrants& grants, std::string token,
                                                          FileServerLimits limits = {});
    ~LocalFileServer();
    LocalFileServer(const LocalFileServer&) = delete;
    LocalFileServer& operator=(const LocalFileServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT/TOKEN/"
    std::string url_prefix() const;

private:
    class Loop;
    explicit LocalFileServer(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace mavrix::shell
