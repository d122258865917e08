#include "shell/file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shell/byte_range.hpp"
#include "shell/http_request.hpp"
#include "shell/shell.hpp"
#include "tools/process.hpp"

namespace mavrix::shell {

namespace {

using Clock = std::chrono::steady_clock;

// A file body goes out in pieces of this size, read only when the socket can take them.
constexpr std::size_t kChunkBytes = 64 * 1024;
// After too many open files, accepting pauses this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};
// A refused connection stays half-open this long after its answer, so that a client still
// sending its body gets to read the answer before the close; what it sends meanwhile is read
// and dropped (a close with unread bytes would reset the connection), up to this much.
constexpr std::chrono::milliseconds kLingerAfterClose{1000};
constexpr std::size_t kLingerDrainBytes = 1024 * 1024;
// An answer over the limit asks the client to come back after this many seconds.
constexpr const char* kRetryAfterSeconds = "1";

// The statuses this server answers with, and their reason phrases.
enum Status : unsigned {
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

// One response: a status, its fields, and either a short text or a part of a file.
struct Reply {
    unsigned status = kOk;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string text;
    UniqueFd file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // of the file part
    bool head_only = false;
    bool close = false;
};

// A refusal: the status as a line of text, and the connection closes after it.
Reply refusal(unsigned status) {
    Reply r;
    r.status = status;
    r.text = std::to_string(status) + " " + reason_phrase(status) + "\n";
    r.fields.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.close = true;
    return r;
}

// The status line and fields, ending with the blank line.
std::string response_head(const Reply& r) {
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
    if (r.close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

struct Connection {
    UniqueFd socket;
    bool answering = false;  // false: waiting for (the rest of) a request head
    bool over_limit = false; // taken beyond the limit: its request is answered 503
    bool received = false;   // it has sent something: never displaced
    std::string in;          // received and not yet handled; never more than a head's worth
    std::size_t searched = 0;  // where the search for the end of the head resumes
    std::string out;         // to send before the rest of the file
    std::size_t sent = 0;
    UniqueFd file;
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
    bool close_after = false;
    bool lingering = false;  // answered, write side shut, waiting out kLingerAfterClose
    std::size_t drained = 0;  // bytes read and dropped while lingering
    bool closed = false;
    Clock::time_point accepted;
    Clock::time_point deadline;
};

// Bytes that have arrived on a socket and are not read yet.
int pending_bytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

class LocalFileServer::Loop {
public:
    Loop(const LocalFileGrants& grants, std::string token, FileServerLimits limits)
        : grants_(grants), token_(std::move(token)), limits_(limits) {}

    ~Loop() {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            ssize_t written = ::write(wake_.get(), &one, sizeof one);
            (void)written;
            thread_.join();
        }
    }

    Result<void> listen() {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener_.valid()) return fail(os_error_text(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        // A long backlog: a flood waits there while the loop takes it a pass at a time (a full
        // backlog would drop connections the client believes open).
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), SOMAXCONN) != 0)
            return fail(os_error_text(errno));
        socklen_t size = sizeof address;
        if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return fail(os_error_text(errno));
        port_ = ntohs(address.sin_port);
        host_ = "127.0.0.1:" + std::to_string(port_);
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_.valid()) return fail(os_error_text(errno));
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return fail(e.what());
        }
        return {};
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    void run() {
        // Signals are for the main loop's threads.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            const auto now = Clock::now();
            std::vector<pollfd> fds;
            fds.push_back(pollfd{wake_.get(), POLLIN, 0});
            // Without room the listener is left alone: what comes waits in the backlog.
            const bool accepting = now >= accept_paused_until_ && has_room(now);
            fds.push_back(pollfd{accepting ? listener_.get() : -1, POLLIN, 0});
            for (const auto& c : connections_) {
                // A lingering one is read until it has sent its fill; then only its close counts.
                short events = c->lingering ? (c->drained > kLingerDrainBytes ? 0 : POLLIN)
                               : c->answering ? POLLOUT
                                              : POLLIN;
                fds.push_back(pollfd{c->socket.get(), events, 0});
            }

            if (::poll(fds.data(), fds.size(), poll_timeout_ms(accepting)) < 0 && errno != EINTR) return;
            if (fds[0].revents) return;  // stopping
            // What the open connections sent is read before anything new is accepted, so no
            // request that has arrived is taken for an idle connection.
            for (std::size_t i = 2; i < fds.size(); ++i) {
                Connection& c = *connections_[i - 2];
                if (c.closed || fds[i].revents == 0) continue;
                if (c.lingering)
                    drain(c);
                else if (c.answering)
                    send_some(c);
                else
                    receive(c);
            }
            if (fds[1].revents & POLLIN) accept_some();
            expire();
            std::erase_if(connections_, [](const auto& c) { return c->closed; });
        }
    }

    int poll_timeout_ms(bool accepting) const {
        Clock::time_point next = Clock::time_point::max();
        for (const auto& c : connections_) {
            next = std::min(next, c->deadline);
            // Room comes back when a connection that has sent nothing may be displaced.
            if (!accepting && displaceable_kind(*c)) next = std::min(next, c->accepted + limits_.displace_grace);
        }
        if (!accepting && accept_paused_until_ > Clock::now()) next = std::min(next, accept_paused_until_);
        if (next == Clock::time_point::max()) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
    }

    void close(Connection& c) {
        c.closed = true;
        c.socket.reset();
        c.file.reset();
    }

    void expire() {
        const auto now = Clock::now();
        for (auto& c : connections_)
            if (!c->closed && now >= c->deadline) close(*c);
    }

    void wait_for_request(Connection& c) {
        c.answering = false;
        c.searched = 0;
        c.deadline = Clock::now() + limits_.request_timeout;
    }

    std::size_t accept_batch() const { return std::max<std::size_t>(1, limits_.max_connections / 4); }
    std::size_t over_limit_room() const { return std::max<std::size_t>(1, limits_.max_connections / 4); }

    std::size_t count(bool over_limit) const {
        return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [&](const auto& c) {
            return !c->closed && c->over_limit == over_limit;
        }));
    }

    // A connection that has sent nothing yet, and is still in its grace: a place that frees soon.
    bool place_freeing_soon(Clock::time_point now) const {
        return std::any_of(connections_.begin(), connections_.end(), [&](const auto& c) {
            return displaceable_kind(*c) && now - c->accepted < limits_.displace_grace;
        });
    }

    // Taken beyond the limit, to be answered 503, only when every place holds a request: a
    // place held by a connection that has sent nothing frees soon, and a newcomer waits for it.
    bool over_limit_allowed(Clock::time_point now) const {
        return count(true) < over_limit_room() && !place_freeing_soon(now);
    }

    bool has_room(Clock::time_point now) {
        return count(false) < limits_.max_connections || displaceable(now) || over_limit_allowed(now);
    }

    static bool displaceable_kind(const Connection& c) {
        return !c.closed && !c.over_limit && !c.answering && !c.received;
    }

    // The connection a newcomer may take the place of: an answered one that lingers, else the
    // newest of those that have sent nothing after their grace (nothing waiting unread either).
    Connection* displaceable(Clock::time_point now) {
        Connection* newest = nullptr;
        for (auto& c : connections_) {
            if (c->closed || c->over_limit) continue;
            if (c->lingering) return c.get();
            if (!displaceable_kind(*c) || now - c->accepted < limits_.displace_grace) continue;
            if (pending_bytes(c->socket.get()) > 0) continue;
            if (!newest || c->accepted > newest->accepted) newest = c.get();
        }
        return newest;
    }

    void accept_some() {
        for (std::size_t taken = 0; taken < accept_batch(); ++taken) {
            const auto now = Clock::now();
            Connection* displaced = nullptr;
            bool over_limit = false;
            if (count(false) >= limits_.max_connections) {
                displaced = displaceable(now);
                if (!displaced) {
                    if (!over_limit_allowed(now)) return;  // left in the backlog
                    over_limit = true;
                }
            }
            int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    accept_paused_until_ = Clock::now() + kAcceptPause;
                return;
            }
            if (displaced) close(*displaced);
            auto c = std::make_unique<Connection>();
            c->socket = UniqueFd(fd);
            c->over_limit = over_limit;
            c->accepted = now;
            wait_for_request(*c);
            connections_.push_back(std::move(c));
        }
    }

    // A connection that was answered and lingers: what it still sends is dropped until it closes.
    void drain(Connection& c) {
        char buf[16384];
        ssize_t got = ::recv(c.socket.get(), buf, sizeof buf, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got > 0) c.drained += static_cast<std::size_t>(got);
        else close(c);  // the client has gone
    }

    void receive(Connection& c) {
        char buf[4096];
        const std::size_t room = limits_.max_head_bytes - std::min(limits_.max_head_bytes, c.in.size());
        if (room == 0) return;  // answered already (431)
        ssize_t got = ::recv(c.socket.get(), buf, std::min(room, sizeof buf), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) {
            close(c);
            return;
        }
        c.received = true;
        c.in.append(buf, static_cast<std::size_t>(got));
        next_request(c);
    }

    // Answers the request whose head is complete in c.in, if any; what follows the head stays
    // unread in c.in (the next request of the connection) or in the socket.
    void next_request(Connection& c) {
        while (!c.closed && !c.answering) {
            const std::size_t end = request_head_end(c.in, c.searched);
            if (end == std::string::npos) {
                c.searched = head_search_resume(c.in.size());
                if (c.in.size() >= limits_.max_head_bytes) start_reply(c, refusal(kHeadTooLarge));
                return;
            }
            std::string head = c.in.substr(0, end);
            c.in.erase(0, end);
            c.searched = 0;
            start_reply(c, c.over_limit ? over_limit_reply(head) : answer(head));
        }
    }

    void start_reply(Connection& c, Reply reply) {
        c.answering = true;
        c.out = response_head(reply);
        if (!reply.head_only) c.out += reply.text;
        c.sent = 0;
        c.file = reply.head_only ? UniqueFd() : std::move(reply.file);
        c.offset = reply.offset;
        c.remaining = c.file.valid() ? reply.length : 0;
        c.close_after = reply.close;
        if (c.close_after) c.in.clear();
        c.deadline = Clock::now() + limits_.stalled_response_timeout;
        send_some(c);
    }

    // Sends what the socket takes now, a file piece at a time; ends the reply when all is out.
    void send_some(Connection& c) {
        for (;;) {
            if (c.sent < c.out.size()) {
                ssize_t n = ::send(c.socket.get(), c.out.data() + c.sent, c.out.size() - c.sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) return;
                if (n <= 0) {
                    close(c);
                    return;
                }
                c.sent += static_cast<std::size_t>(n);
                c.deadline = Clock::now() + limits_.stalled_response_timeout;
                continue;
            }
            if (c.remaining > 0) {
                c.out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(c.remaining, kChunkBytes)));
                c.sent = 0;
                ssize_t n;
                do {
                    n = ::pread(c.file.get(), c.out.data(), c.out.size(), static_cast<off_t>(c.offset));
                } while (n < 0 && errno == EINTR);
                if (n <= 0) {
                    // A read error, or the file shrank: the body ends short rather than wrong.
                    close(c);
                    return;
                }
                c.out.resize(static_cast<std::size_t>(n));
                c.offset += static_cast<std::uint64_t>(n);
                c.remaining -= static_cast<std::uint64_t>(n);
                continue;
            }
            // The reply is out.
            c.out.clear();
            c.file.reset();
            if (c.close_after) {
                ::shutdown(c.socket.get(), SHUT_WR);
                c.lingering = true;
                c.deadline = Clock::now() + kLingerAfterClose;
                return;
            }
            wait_for_request(c);
            next_request(c);  // a request sent right behind the last one
            return;
        }
    }

    // ---- Judging a request head ----------------------------------------------------------

    // Taken beyond the limit: asked to come back shortly, rather than reset.
    static Reply over_limit_reply(const std::string& head) {
        Reply r = refusal(kUnavailable);
        r.fields.emplace_back("Retry-After", kRetryAfterSeconds);
        auto request = parse_request_head(head);
        r.head_only = request && request->method == "HEAD";
        return r;
    }

    Reply answer(const std::string& head) {
        auto request = parse_request_head(head);
        Reply r = judge(request);
        // A HEAD request is answered with the head alone, refusals included.
        if (request && request->method == "HEAD") r.head_only = true;
        return r;
    }

    Reply judge(const std::optional<HttpRequest>& request) {
        if (!request) return refusal(kBadRequest);
        const std::string& method = request->method;
        const bool options = method == "OPTIONS";
        if (method != "GET" && method != "HEAD" && !options) {
            Reply r = refusal(kMethodNotAllowed);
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
            Reply r;
            r.status = kNoContent;
            r.fields = {{"Access-Control-Allow-Methods", "GET, HEAD"}, {"Access-Control-Allow-Headers", "Range"}};
            r.close = !keep;
            return r;
        }
        Reply r = serve(*path, request->range);
        r.close = r.close || !keep;
        return r;
    }

    Reply serve(const std::string& path, const std::optional<std::string>& range) {
        auto allowed = grants_.allowed_file(path);
        if (!allowed) {
            Reply r = refusal(kForbidden);
            r.close = false;
            return r;
        }
        // Never waits: a path that is, or has become, a pipe or a device opens at once and
        // is then refused for what it is.
        UniqueFd fd(::open(allowed->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (allowed->identity && !(FileIdentity{st.st_dev, st.st_ino} == *allowed->identity))) {
            Reply r = refusal(kNotFound);
            r.close = false;
            return r;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        RangeAnswer asked = answer_range(range ? std::optional<std::string_view>(*range) : std::nullopt, size);
        if (asked.kind == RangeAnswer::Kind::Unsatisfiable) {
            Reply r = refusal(kRangeNotSatisfiable);
            r.close = false;
            r.fields.emplace_back("Accept-Ranges", "bytes");
            r.fields.emplace_back("Content-Range", content_range(asked, size));
            return r;
        }
        Reply r;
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

    const LocalFileGrants& grants_;
    const std::string token_;
    const FileServerLimits limits_;
    UniqueFd listener_;
    UniqueFd wake_;
    int port_ = 0;
    std::string host_;
    std::thread thread_;
    std::vector<std::unique_ptr<Connection>> connections_;  // server thread only
    Clock::time_point accept_paused_until_{};
};

LocalFileServer::LocalFileServer(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

LocalFileServer::~LocalFileServer() = default;

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(const LocalFileGrants& grants, std::string token,
                                                                 FileServerLimits limits) {
    auto loop = std::make_unique<Loop>(grants, std::move(token), limits);
    if (auto listening = loop->listen(); !listening)
        return fail("impossibile avviare il server dei file locali: " + listening.error());
    return std::unique_ptr<LocalFileServer>(new LocalFileServer(std::move(loop)));
}

int LocalFileServer::port() const { return loop_->port(); }

std::string LocalFileServer::url_prefix() const {
    return "http://127.0.0.1:" + std::to_string(loop_->port()) + "/" + loop_->token() + "/";
}

}  // namespace mavrix::shell
