#include "tools/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace mavrix {

std::string os_error_text(int error_number) {
    return std::string(strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string path_argument(const std::string& path) {
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::string ExitStatus::describe() const {
    if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) {
        int sig = WTERMSIG(raw);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* abbrev = sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
        if (WCOREDUMP(raw)) text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(raw);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string read_all(int fd) {
    std::string data;
    std::array<char, 8192> buf{};
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf.data(), static_cast<size_t>(n));
    }
    return data;
}

namespace {

struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnResources() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnResources() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Result<Child> Child::spawn(const ProcessCommand& command, StdioMode in, StdioMode out, StdioMode err) {
    std::array<UniqueFd, 2> out_pipe, err_pipe;
    auto make_pipe = [](std::array<UniqueFd, 2>& p) -> int {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return errno;
        p[0] = UniqueFd(fds[0]);
        p[1] = UniqueFd(fds[1]);
        return 0;
    };
    if (out == StdioMode::Pipe)
        if (int e = make_pipe(out_pipe)) return fail(os_error_text(e));
    if (err == StdioMode::Pipe)
        if (int e = make_pipe(err_pipe)) return fail(os_error_text(e));

    SpawnResources res;
    auto route = [&](StdioMode mode, int target, std::array<UniqueFd, 2>& p, int open_flags) {
        switch (mode) {
            case StdioMode::Null:
                posix_spawn_file_actions_addopen(&res.actions, target, "/dev/null", open_flags, 0);
                break;
            case StdioMode::Pipe:
                posix_spawn_file_actions_adddup2(&res.actions, p[1].get(), target);
                break;
            case StdioMode::Inherit:
                break;
        }
    };
    std::array<UniqueFd, 2> no_pipe;
    route(in, STDIN_FILENO, no_pipe, O_RDONLY);
    route(out, STDOUT_FILENO, out_pipe, O_WRONLY);
    route(err, STDERR_FILENO, err_pipe, O_WRONLY);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&res.actions, STDERR_FILENO + 1);
#endif

    // Own process group; default signal dispositions and an empty mask, whatever the host set.
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setpgroup(&res.attr, 0);
    posix_spawnattr_setsigmask(&res.attr, &empty);
    posix_spawnattr_setsigdefault(&res.attr, &defaults);
    posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    bool bare_name = command.program.find('/') == std::string::npos;
    int rc = bare_name ? posix_spawnp(&pid, command.program.c_str(), &res.actions, &res.attr, argv.data(), environ)
                       : posix_spawn(&pid, command.program.c_str(), &res.actions, &res.attr, argv.data(), environ);
    if (rc != 0) return fail(os_error_text(rc));

    Child child;
    child.pid_ = pid;
    child.stdout_ = std::move(out_pipe[0]);
    child.stderr_ = std::move(err_pipe[0]);
    return child;
}

bool Child::kill() { return pid_ > 0 && ::kill(pid_, SIGKILL) == 0; }

Result<ExitStatus> Child::wait() {
    int status = 0;
    while (true) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        return fail(os_error_text(errno));
    }
    return ExitStatus{status};
}

Result<CapturedRun> run_captured(const ProcessCommand& command, bool capture_stdout, bool capture_stderr) {
    auto spawned = Child::spawn(command, StdioMode::Null, capture_stdout ? StdioMode::Pipe : StdioMode::Null,
                                capture_stderr ? StdioMode::Pipe : StdioMode::Null);
    if (!spawned) return fail(spawned.error());
    Child child = std::move(spawned).value();
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();

    CapturedRun run;
    std::array<char, 8192> buf{};
    while (out.valid() || err.valid()) {
        std::array<pollfd, 2> fds{};
        nfds_t n = 0;
        if (out.valid()) fds[n++] = pollfd{out.get(), POLLIN, 0};
        if (err.valid()) fds[n++] = pollfd{err.get(), POLLIN, 0};
        if (::poll(fds.data(), n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            UniqueFd& fd = fds[i].fd == out.get() ? out : err;
            std::string& sink = fds[i].fd == out.get() ? run.out : run.err;
            ssize_t got = ::read(fd.get(), buf.data(), buf.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fd.reset();
                continue;
            }
            sink.append(buf.data(), static_cast<size_t>(got));
        }
    }
    auto status = child.wait();
    if (!status) return fail(status.error());
    run.status = *status;
    return run;
}

}  // namespace mavrix
