#pragma once
// Starting outside programs with an argument vector (never through a shell), their
// pipes, and their exit status.
//
// Every child is started by one long-lived spawner thread and carries the kernel's
// parent-death signal (SIGKILL): it dies with this process however the process ends,
// SIGKILL included. The signal is tied to the thread that forked, which is why no
// short-lived job or command thread ever forks.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "host/text.hpp"  // os_error_text, for the runner's callers

namespace mavrix {

struct ProcessCommand {
    std::string program;  // a path, or a bare name looked up on PATH
    std::vector<std::string> args;
};

enum class StdioMode { Null, Pipe, Inherit };

struct ExitStatus {
    int raw = 0;  // as reported by waitpid
    bool success() const;
    bool exited() const;  // ended by exit(), with whatever code (not by a signal)
    // "exit status: N", or "signal: N (SIGNAME)" with " (core dumped)" when it applies.
    std::string describe() const;
};

// An owned file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { int f = fd_; fd_ = -1; return f; }
    void reset();

private:
    int fd_ = -1;
};

// Reads a pipe to its end (or a read error), 8192 bytes at a time.
std::string read_all(int fd);

// A started child process. Dropping the handle never kills the process; it only
// closes the pipe ends the handle still holds.
class Child {
public:
    // Starts the program in its own process group (a terminal's Control-C reaches the
    // host, which decides what to do) with default signal dispositions, an empty signal
    // mask, no inherited descriptor besides the given standard streams, and the
    // parent-death signal set. Fails once stop_all_children() has been called.
    // Standard input is Null or Inherit (Pipe counts as Null).
    static Result<Child> spawn(const ProcessCommand& command, StdioMode in, StdioMode out, StdioMode err);

    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;

    pid_t pid() const { return pid_; }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Sends SIGKILL. Returns false when the request failed or the child was reaped already.
    bool kill();
    // Waits for the process to end and reaps it; retried on EINTR. The failure carries the
    // system's description.
    Result<ExitStatus> wait();

private:
    Child() = default;
    pid_t pid_ = -1;
    bool reaped_ = false;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// How long a tool run outside a conversion pass (probes, capability queries, hardware
// tests, snapshots) may take: past it the child is killed and reaped.
inline constexpr std::chrono::seconds kToolDeadline{60};

inline constexpr const char* kFfmpegTimeoutText = "ffmpeg non ha risposto in tempo";
inline constexpr const char* kFfprobeTimeoutText = "ffprobe non ha risposto in tempo";

// The deadline capture runs get when the caller names none: kToolDeadline (scaled by the
// test-only MAVRIX_TEST_TIMEOUT_SCALE), unless a test has shortened it for its process.
std::chrono::milliseconds tool_deadline();
void set_tool_deadline(std::chrono::milliseconds deadline);

struct CapturedRun {
    ExitStatus status;
    std::string out;         // raw bytes of standard output, when captured
    std::string err;         // raw bytes of standard error, when captured
    bool timed_out = false;  // killed at its deadline (status then tells SIGKILL)
};

// Runs a program with empty standard input, reading the captured streams at the same
// time; streams not captured are discarded. Past the deadline the child is killed and
// reaped and the run says so. Fails only when the program cannot be started (or waited
// for), with the system's description.
Result<CapturedRun> run_captured(const ProcessCommand& command, bool capture_stdout, bool capture_stderr,
                                 std::chrono::milliseconds deadline = tool_deadline());

// The deadline's text for a command: ffprobe's when the program's file name begins with
// "ffprobe", ffmpeg's otherwise.
std::string timeout_text(const ProcessCommand& command);

// For a front end about to end the process: kills (SIGKILL) every child started and not
// yet reaped, and makes every later spawn fail. Never waits for the children's runners.
void stop_all_children();

// Waits until every child started has been reaped by its runner, at most the given time.
// True when none is left.
bool wait_children_reaped(std::chrono::milliseconds limit);

// A path that ffmpeg or ffprobe would read as an option ("-…") is passed as "./-…".
std::string path_argument(const std::string& path);


}  // namespace mavrix
