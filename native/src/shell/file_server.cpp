#include "shell/file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shell/file_server_admission.hpp"
#include "shell/file_server_answers.hpp"
#include "shell/http_request.hpp"
#include "tools/process.hpp"

namespace mavrix::shell {

namespace {

using Clock = ServerClock;

// A file body goes out in pieces of this size, read only when the socket can take them.
constexpr std::size_t kChunkBytes = 64 * 1024;
// After too many open files, accepting pauses this long instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};
// A refused connection stays half-open this long after its answer, so that a client still
// sending its body gets to read the answer before the close; what it sends meanwhile is read
// and dropped (a close with unread bytes would reset the connection), up to this much.
constexpr std::chrono::milliseconds kLingerAfterClose{1000};
constexpr std::size_t kLingerDrainBytes = 1024 * 1024;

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
        : grants_(grants), token_(std::move(token)), limits_(limits),
          admission_{limits.max_connections, limits.displace_grace} {}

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
        answers_.emplace(grants_, token_, "127.0.0.1:" + std::to_string(port_));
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
        for (const auto& c : connections_) next = std::min(next, c->deadline);
        if (!accepting) {
            // Room comes back when a connection that has sent nothing may be displaced.
            if (auto room = room_returns_at(places().views, admission_)) next = std::min(next, *room);
            if (accept_paused_until_ > Clock::now()) next = std::min(next, accept_paused_until_);
        }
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

    // The open connections as the admission policy sees them, beside the connections themselves.
    struct Places {
        std::vector<PlaceView> views;
        std::vector<Connection*> connections;
    };
    // now: the instant the policy judges at; none when unread bytes do not matter.
    Places places(std::optional<Clock::time_point> now = std::nullopt) const {
        Places p;
        std::size_t within_limit = 0;
        for (const auto& c : connections_) {
            if (c->closed) continue;
            p.views.push_back({c->over_limit, c->answering, c->received, c->lingering, false, c->accepted});
            p.connections.push_back(c.get());
            within_limit += c->over_limit ? 0 : 1;
        }
        // The socket is asked only where it can matter: at the limit, of a silent connection
        // whose grace has ended.
        if (now && within_limit >= limits_.max_connections)
            for (std::size_t i = 0; i < p.views.size(); ++i) {
                PlaceView& view = p.views[i];
                if (silent(view) && *now - view.accepted >= limits_.displace_grace)
                    view.unread = pending_bytes(p.connections[i]->socket.get()) > 0;
            }
        return p;
    }

    bool has_room(Clock::time_point now) const {
        return admit(places(now).views, admission_, now).kind != Admission::Kind::Wait;
    }

    void accept_some() {
        for (std::size_t taken = 0; taken < accept_batch(admission_); ++taken) {
            const auto now = Clock::now();
            Places open = places(now);
            const Admission admission = admit(open.views, admission_, now);
            if (admission.kind == Admission::Kind::Wait) return;  // left in the backlog
            Connection* displaced =
                admission.kind == Admission::Kind::Displace ? open.connections[admission.displaced] : nullptr;
            const bool over_limit = admission.kind == Admission::Kind::OverLimit;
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
            start_reply(c, c.over_limit ? FileAnswers::over_limit(head) : answers_->answer(head));
        }
    }

    void start_reply(Connection& c, FileReply reply) {
        c.answering = true;
        c.out = response_head(reply, limits_.request_timeout);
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

    const LocalFileGrants& grants_;
    const std::string token_;
    const FileServerLimits limits_;
    const AdmissionLimits admission_;
    std::optional<FileAnswers> answers_;  // once the port is known
    UniqueFd listener_;
    UniqueFd wake_;
    int port_ = 0;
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
