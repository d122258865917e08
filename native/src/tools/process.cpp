/*
 * Starts programs, tracks them until they are reaped, and can run one to its end with its output
 * captured under a deadline. Child::spawn prepares pipes and arguments, then hands a plan to one
 * long-lived thread that forks and learns over a pipe whether exec worked. A child's pid stays in
 * a shared registry from fork to reap, which lets stop_all_children kill the live ones and refuse
 * new ones. run_captured builds on this: it polls the pipes and a pidfd, kills a child that
 * overruns, and then reaps it.
 */
#include "tools/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "host/test_timeouts.hpp"

extern char** environ;

namespace mavrix {

// A leading dash would make a tool read the path as an option: "-a.mp4" becomes "./-a.mp4", which
// names the same file.
std::string path_argument(const std::string& path) {
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

bool ExitStatus::exited() const { return WIFEXITED(raw); }

// An exit code of 1 gives "exit status: 1"; death by signal 9 gives "signal: 9 (SIGKILL)".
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
    // Without this test, moving an object onto itself would close its descriptor and leave it
    // empty.
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number makes a second reset harmless; closing it twice could hit a descriptor
    // opened since under the same number.
    fd_ = -1;
}

// Reads to end of file. An error other than an interruption also ends the loop, and the caller
// gets what came before it with no sign of the error.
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

constexpr const char* kStoppingText = "chiusura in corso: nessun nuovo programma viene avviato";

// ---- Children started and not reaped yet --------------------------------------------------
// Reaping happens under the lock, so a pid in the set is never one the system has reused:
// stop_all_children() can kill them all without hitting a stranger.

struct ChildRegistry {
    std::mutex mutex;
    std::condition_variable emptied;
    std::set<pid_t> live;
    // Never goes back to false: once set, fork_and_exec refuses each later start.
    bool stopping = false;
};

ChildRegistry& registry() {
    static auto* r = new ChildRegistry;  // never destroyed: runners may outlive static teardown
    return *r;
}

// Waits for the child to end without reaping it, then reaps it under the registry's lock.
Result<ExitStatus> reap(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie, so its pid cannot be reused before the waitpid
    // below. This wait may be long and takes no lock; holding it here would block new starts and
    // stop_all_children.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
    }
    ChildRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    // Saved now, because the calls below may change errno.
    const int error = errno;
    reg.live.erase(pid);
    if (reg.live.empty()) reg.emptied.notify_all();
    if (got != pid) return fail(os_error_text(error));
    return ExitStatus{status};
}

// ---- What the forked child does ------------------------------------------------------------

struct SpawnPlan {
    std::vector<std::string> candidates;  // execve targets, in order
    std::vector<char*> argv;
    std::array<int, 3> stdio{-1, -1, -1};  // source of descriptors 0, 1, 2 (each >= 3), or -1 to inherit
    pid_t parent = -1;
    int max_fd = 1024;                     // for closing one by one where close_range is missing
};

// A pipe write this small is atomic, so the parent reads the whole number or nothing. _exit skips
// the exit handlers and stream buffers copied from the parent.
[[noreturn]] void report_and_exit(int report, int error) noexcept {
    ssize_t written = ::write(report, &error, sizeof error);
    (void)written;
    ::_exit(127);
}

// Between fork and exec only async-signal-safe calls: the other threads' locks were
// copied in whatever state they were.
[[noreturn]] void exec_child(const SpawnPlan& plan, int report) noexcept {
    auto give_up = [report](int error) { report_and_exit(report, error); };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
    // The parent may have ended before the line above; nobody would signal us then.
    if (::getppid() != plan.parent) ::_exit(127);
    // In a process group of its own, the child does not get signals sent to the parent's group,
    // such as Ctrl+C in a terminal.
    if (::setpgid(0, 0) != 0) give_up(errno);

    // Ignored signals stay ignored through exec, so the new program would inherit them. All
    // signals are still blocked here, as on the spawner thread, and are unblocked only once none
    // of the parent's handlers is left to run in the child.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);

    // The sources are all 3 or higher, so no copy can overwrite a source still to be used. dup2
    // leaves close-on-exec off on the copy, so these three streams survive exec.
    for (int target = 0; target < 3; ++target)
        if (plan.stdio[target] >= 0 && ::dup2(plan.stdio[target], target) < 0) give_up(errno);
    // Marking instead of closing keeps the report pipe usable until exec succeeds. The fallback
    // loop does close, so it has to spare that pipe, which is close-on-exec already.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < plan.max_fd; ++fd)
            if (fd != report) ::close(fd);

    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    // The search of execvp, without its allocations: a denied entry does not end it.
    int error = ENOENT;
    bool denied = false;
    // execve returns only on failure. A missing or denied file moves on to the next candidate,
    // while an error such as a bad executable format ends the search.
    for (const auto& path : plan.candidates) {
        ::execve(path.c_str(), plan.argv.data(), environ);
        if (errno == EACCES) {
            denied = true;
        } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                   errno != ETIMEDOUT) {
            error = errno;
            break;
        }
    }
    // If /a/x is denied and /b/x is missing, error is still ENOENT and the denial is reported
    // instead. With no candidates at all the answer is ENOENT.
    report_and_exit(report, denied && error == ENOENT ? EACCES : error);
}

// ---- The spawner thread --------------------------------------------------------------------
// The kernel sends the parent-death signal when the THREAD that forked ends, not the
// process. Job threads, command threads and log readers end while their children may
// still run, so every fork happens here, on a thread that lives as long as the process.

struct SpawnOutcome {
    pid_t pid = -1;
    int error = 0;
    bool refused = false;  // stop_all_children() was called
};

// When the process runs with a standard stream closed, a new descriptor can be 0, 1 or 2, and the
// dup2 calls in the child would overwrite it. Such a one is duplicated to 3 or higher and the
// original closed; a negative value passes through as invalid.
UniqueFd above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return UniqueFd(fd);
    UniqueFd original(fd);
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Returns as soon as exec has worked or failed, not when the program ends.
SpawnOutcome fork_and_exec(const SpawnPlan& plan) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {.error = errno};
    UniqueFd report_read(ends[0]);
    UniqueFd report_write = above_standard_streams(ends[1]);
    if (!report_write.valid()) return {.error = errno};

    ChildRegistry& reg = registry();
    pid_t pid;
    {
        // The stopping check, the fork and the insertion share one lock, so stop_all_children
        // finds a child registered or prevents its start; none slips in between.
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (reg.stopping) return {.refused = true};
        pid = ::fork();
        if (pid == 0) exec_child(plan, report_write.get());
        if (pid < 0) return {.error = errno};
        reg.live.insert(pid);
    }
    // While the parent holds its own copy of the write end, the read below could not reach end of
    // file.
    report_write.reset();

    // End of file: exec succeeded (the descriptor was close-on-exec). An error number: it failed.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report_read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // The child could not exec and is exiting; reaping it takes its pid out of the registry and
    // leaves no zombie.
    if (got == static_cast<ssize_t>(sizeof error)) {
        (void)reap(pid);
        return {.error = error};
    }
    return {.pid = pid};
}

class Spawner {
public:
    static Spawner& instance() {
        static auto* spawner = new Spawner;  // never destroyed, like its thread
        return *spawner;
    }

    // The queue holds a pointer to a request on this caller's stack, so this must not return
    // before finished is set. The callers share done_, hence the predicate on their own request.
    SpawnOutcome spawn(const SpawnPlan& plan) {
        Request request{&plan};
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&request);
        wake_.notify_one();
        done_.wait(lock, [&] { return request.finished; });
        return request.outcome;
    }

private:
    struct Request {
        const SpawnPlan* plan;
        SpawnOutcome outcome{};
        bool finished = false;
    };

    Spawner() {
        try {
            std::thread([this] { loop(); }).detach();
        } catch (const std::system_error& e) {
            // Without this thread each spawn would wait forever, so the process ends here.
            std::fprintf(stderr, "impossibile avviare il thread che avvia i programmi: %s\n", e.what());
            std::abort();
        }
    }

    void loop() {
        // Signals belong to the threads that wait for them, never to this one.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            Request* request;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                request = queue_.front();
                queue_.pop_front();
            }
            // Runs without mutex_, so other callers can queue up in the meantime.
            SpawnOutcome outcome = fork_and_exec(*request->plan);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                request->outcome = outcome;
                request->finished = true;
            }
            // The request must not be touched from here on: its owner may return, and destroy it,
            // once the lock is released.
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Request*> queue_;
};

// Where execve is tried: the path itself, or each PATH entry for a bare name.
std::vector<std::string> exec_candidates(const std::string& program) {
    // With no candidates exec_child reports ENOENT.
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return {program};
    const char* search = std::getenv("PATH");
    std::string dirs = search ? search : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (true) {
        std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry stands for the current folder: "/usr/bin::/opt" and the program x
        // give /usr/bin/x, ./x and /opt/x.
        candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return candidates;
}

// Returns 0 or an error number. p[0] is the read end and p[1] the write end; close-on-exec keeps
// other children from holding a copy of the write end, which would hide the end of the output from
// the reader.
int make_pipe(std::array<UniqueFd, 2>& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p[0] = above_standard_streams(fds[0]);
    p[1] = above_standard_streams(fds[1]);
    if (!p[0].valid() || !p[1].valid()) return errno ? errno : EMFILE;
    return 0;
}

std::atomic<long long> g_tool_deadline_ms{scaled_timeout(kToolDeadline).count()};

}  // namespace

Result<Child> Child::spawn(const ProcessCommand& command, StdioMode in, StdioMode out, StdioMode err) {
    std::array<UniqueFd, 2> out_pipe, err_pipe;
    if (out == StdioMode::Pipe)
        if (int e = make_pipe(out_pipe)) return fail(os_error_text(e));
    if (err == StdioMode::Pipe)
        if (int e = make_pipe(err_pipe)) return fail(os_error_text(e));
    UniqueFd null_device;
    // Opened once for reading and writing, and shared by the streams that need it. Standard input
    // gets no pipe: with a mode other than Inherit it reads /dev/null.
    if (in != StdioMode::Inherit || out == StdioMode::Null || err == StdioMode::Null) {
        null_device = above_standard_streams(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_device.valid()) return fail(os_error_text(errno));
    }
    auto source = [&](StdioMode mode, const std::array<UniqueFd, 2>& p) {
        switch (mode) {
            case StdioMode::Null: return null_device.get();
            case StdioMode::Pipe: return p[1].get();
            case StdioMode::Inherit: return -1;
        }
        return -1;
    };

    SpawnPlan plan;
    plan.candidates = exec_candidates(command.program);
    // These pointers lead into command's own strings, which stay valid because the spawn below
    // blocks until exec is over.
    plan.argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) plan.argv.push_back(const_cast<char*>(a.c_str()));
    plan.argv.push_back(nullptr);
    plan.stdio = {in == StdioMode::Inherit ? -1 : null_device.get(), source(out, out_pipe), source(err, err_pipe)};
    plan.parent = ::getpid();
    // The limit may be unknown (-1) or huge; both become 65536, which bounds the child's fallback
    // closing loop.
    long open_max = ::sysconf(_SC_OPEN_MAX);
    plan.max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

    SpawnOutcome outcome = Spawner::instance().spawn(plan);
    if (outcome.refused) return fail(kStoppingText);
    if (outcome.pid < 0) return fail(os_error_text(outcome.error));

    Child child;
    child.pid_ = outcome.pid;
    child.stdout_ = std::move(out_pipe[0]);
    child.stderr_ = std::move(err_pipe[0]);
    return child;  // the child's ends of the pipes close here
}

// Refused after the reap, when the pid may belong to a stranger. It does not reap: wait is still
// needed.
bool Child::kill() { return pid_ > 0 && !reaped_ && ::kill(pid_, SIGKILL) == 0; }

Result<ExitStatus> Child::wait() {
    if (pid_ <= 0 || reaped_) return fail(os_error_text(ECHILD));
    auto status = reap(pid_);
    // Set even when reap failed, so a second wait fails with ECHILD instead of waiting again.
    reaped_ = true;
    return status;
}

std::chrono::milliseconds tool_deadline() { return std::chrono::milliseconds(g_tool_deadline_ms.load()); }

void set_tool_deadline(std::chrono::milliseconds deadline) { g_tool_deadline_ms.store(deadline.count()); }

// Goes by the start of the file name: /opt/ffprobe-x gets the ffprobe text, and a name that does
// not start so gets the ffmpeg one.
std::string timeout_text(const ProcessCommand& command) {
    std::string name = std::filesystem::path(command.program).filename().string();
    return name.rfind("ffprobe", 0) == 0 ? kFfprobeTimeoutText : kFfmpegTimeoutText;
}

// An overrun is no failure: the result then has timed_out set and holds the output read so far. It
// fails when the program cannot be started, polled or waited for.
Result<CapturedRun> run_captured(const ProcessCommand& command, bool capture_stdout, bool capture_stderr,
                                 std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    // Fixed before the spawn, so the time taken to start the program counts too.
    const Clock::time_point until = Clock::now() + deadline;
    auto spawned = Child::spawn(command, StdioMode::Null, capture_stdout ? StdioMode::Pipe : StdioMode::Null,
                                capture_stderr ? StdioMode::Pipe : StdioMode::Null);
    if (!spawned) return fail(spawned.error());
    Child child = std::move(spawned).value();
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();
    // Readable once the child has ended, so the deadline also holds after the pipes close.
    UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));

    auto has_ended = [&] {
        siginfo_t info{};
        // With WNOHANG waitid also returns 0 when nothing has ended, so the pid it filled in
        // decides. WNOWAIT leaves the child for wait to reap.
        return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == child.pid();
    };

    CapturedRun run;
    bool exited = false;
    std::array<char, 8192> buf{};
    // Either can come first: a program may close its output and run on, or end while a process it
    // started still holds the pipes.
    while (out.valid() || err.valid() || !exited) {
        // Rounded up: a remaining 0.4 ms counts as 1 ms, where rounding down would give 0 and end
        // the run early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            // A child that ended but left its pipes to someone else has not overrun.
            run.timed_out = !exited;
            if (run.timed_out) child.kill();
            break;
        }
        std::array<pollfd, 3> fds{};
        nfds_t n = 0;
        if (out.valid()) fds[n++] = pollfd{out.get(), POLLIN, 0};
        if (err.valid()) fds[n++] = pollfd{err.get(), POLLIN, 0};
        long long wait_ms = left.count();
        if (!exited) {
            if (ended.valid()) {
                fds[n++] = pollfd{ended.get(), POLLIN, 0};
            } else if (has_ended()) {  // no pidfd: look now and then
                exited = true;
                continue;
            } else {
                // No descriptor announces the child's end here, so poll returns at least every 50
                // ms for another look.
                wait_ms = std::min(wait_ms, 50LL);
            }
        }
        if (::poll(fds.data(), n, static_cast<int>(std::min(wait_ms, 1000LL * 60 * 60))) < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // Leaving without these two calls would abandon a running child.
            child.kill();
            (void)child.wait();
            return fail(os_error_text(error));
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A pipe whose writers are gone may show only POLLHUP; the read then returns 0 and the
            // pipe is closed below.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (fds[i].fd == ended.get()) {
                exited = true;
                continue;
            }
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
    out.reset();
    err.reset();
    auto status = child.wait();
    if (!status) return fail(status.error());
    run.status = *status;
    return run;
}

void stop_all_children() {
    ChildRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.stopping = true;
    for (pid_t pid : reg.live) ::kill(pid, SIGKILL);
}

// Reaps nothing itself: it waits until the threads that own the children have done so. True at
// once when none is live, false when the limit passes first.
bool wait_children_reaped(std::chrono::milliseconds limit) {
    ChildRegistry& reg = registry();
    std::unique_lock<std::mutex> lock(reg.mutex);
    return reg.emptied.wait_for(lock, limit, [&] { return reg.live.empty(); });
}

}  // namespace mavrix
