// The local-file server over real sockets: what it serves, what it refuses on the head
// alone, and how it sheds idle, half-sent and surplus connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "shell/file_server.hpp"
#include "shell/http_request.hpp"
#include "shell/local_files.hpp"
#include "support/fixtures.hpp"
#include "tools/private_dir.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mavrix::shell {
namespace {

using test::TempDir;
using test::write_file;

struct Response {
    int status = 0;
    std::map<std::string, std::string> fields;  // lower-case names
    std::string body;
};

// A raw HTTP client: it writes exactly the bytes given and reads exactly what comes back.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected() const { return connected_; }

    bool send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::send(fd_.get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One response; the body is read by its Content-Length unless the request was a HEAD.
    std::optional<Response> response(bool head_request = false) {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return std::nullopt;
        Response r;
        std::string head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        r.status = std::stoi(head.substr(9, 3));
        for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
            std::size_t eol = head.find("\r\n", at);
            std::string line = head.substr(at, eol - at);
            std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            r.fields[name] = line.substr(colon + 2);
            at = eol + 2;
        }
        // No Content-Length: no body (a 204).
        auto announced = r.fields.find("content-length");
        std::size_t length = head_request || announced == r.fields.end() ? 0 : std::stoul(announced->second);
        while (buffer_.size() < length)
            if (!fill()) return std::nullopt;
        r.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return r;
    }

    // True when the server closes the connection within the limit (whatever it sent first).
    bool closed_within(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
        return false;
    }

    // What arrives until the server closes (or the limit passes): nothing for a bare head.
    std::optional<std::string> rest_until_close(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n <= 0) return buffer_;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // Stops reading: what the server sends piles up in a small buffer.
    void shrink_receive_buffer() {
        int size = 4096;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

private:
    bool fill() {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    UniqueFd fd_;
    bool connected_ = false;
    std::string buffer_;
};

class FileServer : public ::testing::Test {
protected:
    void start(FileServerLimits limits = {}) {
        auto started = LocalFileServer::start(grants, token, limits);
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started).value();
        host = "127.0.0.1:" + std::to_string(server->port());
    }
    // The request target of a path, as shell.fileUrl builds it.
    std::string target(const fs::path& path) const {
        return local_file_url("/" + token + "/", path.string());
    }
    std::string get(const fs::path& path, const std::string& extra = "", const char* method = "GET") const {
        return std::string(method) + " " + target(path) + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }

    TempDir dir;
    LocalFileGrants grants;
    std::string token = new_access_token();
    std::unique_ptr<LocalFileServer> server;
    std::string host;
};

TEST_F(FileServer, ServesAGrantedFileWholeByRangeAndItsHead) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
    write_file(dir / "clip.mp4", bytes);
    ASSERT_TRUE(grants.grant((dir / "clip.mp4").string()));
    start();
    EXPECT_EQ(server->url_prefix(), "http://" + host + "/" + token + "/");

    Client client(server->port());
    ASSERT_TRUE(client.connected());
    // Three requests on one connection, the last two sent together.
    ASSERT_TRUE(client.send(get(dir / "clip.mp4")));
    auto whole = client.response();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, bytes);
    EXPECT_EQ(whole->fields["content-type"], "video/mp4");
    EXPECT_EQ(whole->fields["accept-ranges"], "bytes");
    EXPECT_EQ(whole->fields["access-control-allow-origin"], "mavrix://app");
    ASSERT_TRUE(client.send(get(dir / "clip.mp4", "Range: bytes=10-19\r\n") + get(dir / "clip.mp4", "", "HEAD")));
    auto part = client.response();
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(10, 10));
    EXPECT_EQ(part->fields["content-range"], "bytes 10-19/300000");
    auto head = client.response(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->fields["content-length"], "300000");

    // Past the end: 416, and the connection goes on.
    ASSERT_TRUE(client.send(get(dir / "clip.mp4", "Range: bytes=300000-\r\n") + get(dir / "clip.mp4", "Range: bytes=-3\r\n")));
    auto beyond = client.response();
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->fields["content-range"], "bytes */300000");
    auto tail = client.response();
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, bytes.substr(300000 - 3));
}

// Judged on the head alone: a refusal is answered and the connection closed, whatever was
// announced to follow.
TEST_F(FileServer, RefusesOnTheHeadAndCloses) {
    write_file(dir / "clip.mp4", "clip bytes");
    ASSERT_TRUE(grants.grant((dir / "clip.mp4").string()));
    start();
    const std::string good = target(dir / "clip.mp4");
    const std::string forged = local_file_url("/" + std::string(64, '0') + "/", (dir / "clip.mp4").string());
    const std::string big = "Content-Length: 104857600\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"POST without token, large body", "POST / HTTP/1.1\r\nHost: " + host + "\r\n" + big + "\r\n", 405},
        {"POST with token", "POST " + good + " HTTP/1.1\r\nHost: " + host + "\r\n" + big + "\r\n", 405},
        {"PUT", "PUT " + good + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n", 405},
        {"GET with a body", "GET " + good + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 5\r\n\r\n", 413},
        {"GET chunked", "GET " + good + " HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n", 413},
        {"wrong token", "GET " + forged + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 403},
        {"no token", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 403},
        {"OPTIONS without token", "OPTIONS / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 403},
        {"wrong Host", "GET " + good + " HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", 421},
        {"localhost as Host", "GET " + good + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server->port()) + "\r\n\r\n", 421},
        {"two Hosts", "GET " + good + " HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n\r\n", 421},
        {"no Host", "GET " + good + " HTTP/1.0\r\n\r\n", 400},
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"NUL in a field", "GET " + good + " HTTP/1.1\r\nHost: " + host + "\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n", 400},
        {"head too large", "GET " + good + " HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        Client client(server->port());
        ASSERT_TRUE(client.connected());
        (void)client.send(c.request + "body bytes that are never read");
        auto r = client.response();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_EQ(r->fields["connection"], "close") << c.what;
        EXPECT_TRUE(client.closed_within(10s)) << c.what;
    }

    // OPTIONS with the token: what a page's range fetch asks first.
    Client client(server->port());
    ASSERT_TRUE(client.send("OPTIONS " + good + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: mavrix://app\r\n\r\n"));
    auto r = client.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->fields.count("content-length"), 0u);
    EXPECT_EQ(r->fields["access-control-allow-methods"], "GET, HEAD");
    EXPECT_EQ(r->fields["access-control-allow-headers"], "Range");
}

// A HEAD request is answered with a head alone, also when it is refused.
TEST_F(FileServer, ARefusedHeadCarriesNoBody) {
    write_file(dir / "clip.mp4", "clip bytes");
    ASSERT_TRUE(grants.grant((dir / "clip.mp4").string()));
    start();
    const std::string forged = local_file_url("/" + std::string(64, '0') + "/", (dir / "clip.mp4").string());
    const std::pair<std::string, int> cases[] = {
        {"HEAD " + forged + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 403},
        {"HEAD " + target(dir / "clip.mp4") + " HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421},
        {"HEAD " + target(dir / "clip.mp4") + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 3\r\n\r\n", 413},
    };
    for (const auto& [request, status] : cases) {
        Client client(server->port());
        ASSERT_TRUE(client.send(request));
        auto r = client.response(true);
        ASSERT_TRUE(r) << status;
        EXPECT_EQ(r->status, status);
        EXPECT_NE(r->fields["content-length"], "0") << "the length the body would have";
        EXPECT_EQ(client.rest_until_close(10s), "") << status;
    }
}

// A body that is announced but never read: the server answers and goes, the sender finds the
// connection gone long before its 100 MiB are out.
TEST_F(FileServer, NeverReadsAnAnnouncedBody) {
    start();
    Client client(server->port());
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 104857600\r\n\r\n"));
    auto r = client.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    std::string chunk(1 << 20, 'b');
    std::size_t pushed = 0;
    while (pushed < (100u << 20) && client.send(chunk)) pushed += chunk.size();
    EXPECT_LT(pushed, 100u << 20);
}

TEST_F(FileServer, ClosesIdleAndHalfSentConnectionsAfterTheTimeout) {
    write_file(dir / "clip.mp4", "clip");
    ASSERT_TRUE(grants.grant((dir / "clip.mp4").string()));
    // Long enough that a loaded machine never stalls this thread past it between a connection
    // and its request (the answered connection must get its answer first).
    start(FileServerLimits{.request_timeout = 1s});
    Client kept(server->port());
    ASSERT_TRUE(kept.send(get(dir / "clip.mp4")));
    Client idle(server->port());
    Client half(server->port());
    ASSERT_TRUE(half.send("GET " + target(dir / "clip.mp4") + " HTTP/1.1\r\nHo"));
    ASSERT_TRUE(kept.response());
    EXPECT_TRUE(idle.closed_within(20s));
    EXPECT_TRUE(half.closed_within(20s));
    EXPECT_TRUE(kept.closed_within(20s)) << "idle after its answer";
}

// At the limit a new connection displaces the newest of those that have sent nothing: a flood
// displaces itself, and the connections open before it stay.
TEST_F(FileServer, AtTheLimitANewConnectionDisplacesTheNewestIdleOne) {
    write_file(dir / "clip.mp4", "clip");
    ASSERT_TRUE(grants.grant((dir / "clip.mp4").string()));
    start(FileServerLimits{.max_connections = 4, .displace_grace = 0ms});
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Client>(server->port()));
    // One that sent its request and waits for the answer is never taken for an idle one.
    Client page(server->port());
    ASSERT_TRUE(page.send(get(dir / "clip.mp4")));
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(server->port()));
    auto r = page.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "clip");
    // The last one is open; the three before it gave way one after the other, and so did the
    // newest of the first four.
    for (int i : {3, 4, 5}) EXPECT_TRUE(idle[i]->closed_within(20s)) << i;
    ASSERT_TRUE(idle[6]->send(get(dir / "clip.mp4")));
    EXPECT_EQ(idle[6]->response()->body, "clip");
    ASSERT_TRUE(idle[0]->send(get(dir / "clip.mp4")));
    EXPECT_EQ(idle[0]->response()->body, "clip") << "the oldest stayed";
}

// A flood of connections from another local program beside the page's range requests: every
// request whose head arrived is answered (its range, or 503 with Retry-After), none is reset.
TEST_F(FileServer, AFloodNeverResetsARequestThatArrived) {
    std::string bytes(200000, 'v');
    for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
    write_file(dir / "clip.mp4", bytes);
    ASSERT_TRUE(grants.grant((dir / "clip.mp4").string()));
    start(FileServerLimits{.max_connections = 4});
    std::vector<std::unique_ptr<Client>> flood;
    auto flood_more = [&](int n) {
        for (int i = 0; i < n; ++i) flood.push_back(std::make_unique<Client>(server->port()));
    };
    // A request sent just before a flood, read after it.
    Client early(server->port());
    ASSERT_TRUE(early.send(get(dir / "clip.mp4", "Range: bytes=100-199\r\n")));
    flood_more(40);
    auto first = early.response();
    ASSERT_TRUE(first) << "reset";
    EXPECT_EQ(first->status, 206);
    EXPECT_EQ(first->body, bytes.substr(100, 100));

    int served = 0, deferred = 0;
    for (int round = 0; round < 8; ++round) {
        Client page(server->port());
        const std::size_t from = static_cast<std::size_t>(round) * 1000;
        ASSERT_TRUE(page.send(get(dir / "clip.mp4", "Range: bytes=" + std::to_string(from) + "-" +
                                                        std::to_string(from + 499) + "\r\n")));
        flood_more(10);
        auto r = page.response();
        ASSERT_TRUE(r) << "round " << round << ": reset";
        if (r->status == 503) {
            EXPECT_EQ(r->fields["retry-after"], "1");
            ++deferred;
            continue;
        }
        EXPECT_EQ(r->status, 206) << round;
        EXPECT_EQ(r->body, bytes.substr(from, 500)) << round;
        ++served;
    }
    EXPECT_EQ(served + deferred, 8);
    EXPECT_GT(served, 0);
}

// Readers that stop reading hold every place: a newcomer is answered 503 with Retry-After
// (a HEAD without a body), not reset, and the rest wait in the backlog.
TEST_F(FileServer, OverTheLimitAnswers503WithRetryAfter) {
    write_file(dir / "big.mp4", std::string(16 << 20, 'x'));
    ASSERT_TRUE(grants.grant((dir / "big.mp4").string()));
    start(FileServerLimits{.max_connections = 2});
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 2; ++i) {
        stalled.push_back(std::make_unique<Client>(server->port()));
        stalled.back()->shrink_receive_buffer();
        ASSERT_TRUE(stalled.back()->send(get(dir / "big.mp4")));
    }
    Client over(server->port());
    ASSERT_TRUE(over.send(get(dir / "big.mp4")));
    auto r = over.response();
    ASSERT_TRUE(r) << "reset";
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->fields["retry-after"], "1");
    EXPECT_EQ(r->fields["connection"], "close");
    EXPECT_EQ(r->body, "503 Service Unavailable\n");
    ASSERT_TRUE(over.closed_within(10s));
    Client head(server->port());
    ASSERT_TRUE(head.send(get(dir / "big.mp4", "", "HEAD")));
    auto h = head.response(true);
    ASSERT_TRUE(h) << "reset";
    EXPECT_EQ(h->status, 503);
    EXPECT_EQ(head.rest_until_close(10s), "");
}

// A granted path is opened without waiting and must still be the file granted.
TEST_F(FileServer, RefusesAGrantedPathThatIsNoLongerTheGrantedFile) {
    write_file(dir / "becomes-pipe.mp4", "one");
    write_file(dir / "becomes-other.mp4", "two");
    ASSERT_TRUE(grants.grant((dir / "becomes-pipe.mp4").string()));
    ASSERT_TRUE(grants.grant((dir / "becomes-other.mp4").string()));
    start();
    fs::remove(dir / "becomes-pipe.mp4");
    ASSERT_EQ(::mkfifo((dir / "becomes-pipe.mp4").c_str(), 0600), 0);
    // Moved aside rather than removed, so the system cannot hand its inode to the impostor.
    fs::rename(dir / "becomes-other.mp4", dir / "moved-aside.mp4");
    write_file(dir / "becomes-other.mp4", "an impostor");

    Client client(server->port());
    ASSERT_TRUE(client.send(get(dir / "becomes-pipe.mp4") + get(dir / "becomes-other.mp4")));
    for (const char* what : {"pipe", "other file"}) {
        auto r = client.response();
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->status, 404) << what;
    }
}

TEST_F(FileServer, OfThePrivateFolderServesOnlySnapshotImages) {
    auto folder = private_temp_dir();
    ASSERT_TRUE(folder.ok()) << folder.error();
    const std::string pid = std::to_string(::getpid());
    fs::path image = *folder / ("vexo_trim_" + pid + "_1500.jpg");
    fs::path statistics = *folder / ("vexo_passlog_" + pid + "-0.log");
    write_file(image, "jpeg bytes");
    write_file(statistics, "two-pass statistics");
    start();
    Client client(server->port());
    ASSERT_TRUE(client.send(get(image) + get(statistics)));
    auto served = client.response();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->fields["content-type"], "image/jpeg");
    EXPECT_EQ(served->body, "jpeg bytes");
    auto refused = client.response();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    fs::remove(image);
    fs::remove(statistics);
}

TEST(RequestHead, EndsAtTheFirstBlankLineAndTheSearchResumes) {
    EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\nrest"), 27u);
    // Fed in pieces, the search goes on from where it stopped, also across a split blank line.
    const std::string whole = "GET / HTTP/1.1\r\nHost: a\r\n\r\nrest";
    for (std::size_t cut = 1; cut < 27; ++cut) {
        const std::string first = whole.substr(0, cut);
        ASSERT_EQ(request_head_end(first), std::string::npos) << cut;
        EXPECT_EQ(request_head_end(whole, head_search_resume(first.size())), 27u) << cut;
    }
    EXPECT_EQ(request_head_end("a\n\nb\n\n", 3), 6u) << "a start past an end finds the next one";
    EXPECT_EQ(request_head_end("GET / HTTP/1.1\nHost: a\n\nrest"), 24u);
    EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::string::npos);
    auto r = parse_request_head("GET /x?y HTTP/1.1\r\nHost: h\r\nRange: bytes=1-\r\nConnection: keep-alive, close\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->target, "/x?y");
    EXPECT_TRUE(r->http11);
    EXPECT_EQ(r->host, "h");
    EXPECT_EQ(r->range, "bytes=1-");
    EXPECT_TRUE(r->wants_close);
    EXPECT_FALSE(r->has_body);
    EXPECT_TRUE(parse_request_head("GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n")->has_body == false);
    EXPECT_FALSE(parse_request_head("GET / HTTP/2.0\r\nHost: h\r\n\r\n"));
}

}  // namespace
}  // namespace mavrix::shell
