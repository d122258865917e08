#pragma once
// Starting outside programs with an argument vector (never through a shell), their
// pipes, and their exit status.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"

namespace mavrix {

struct ProcessCommand {
    std::string program;  // a path, or a bare name looked up on PATH
    std::vector<std::string> args;
};

enum class StdioMode { Null, Pipe, Inherit };

struct ExitStatus {
    int raw = 0;  // as reported by waitpid
    bool success() const;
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
    // host, which decides what to do) with the given standard streams.
    static Result<Child> spawn(const ProcessCommand& command, StdioMode in, StdioMode out, StdioMode err);

    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;

    pid_t pid() const { return pid_; }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Sends SIGKILL. Returns false when the request failed.
    bool kill();
    // Waits for the process to end; retried on EINTR. The failure carries the system's description.
    Result<ExitStatus> wait();

private:
    Child() = default;
    pid_t pid_ = -1;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

struct CapturedRun {
    ExitStatus status;
    std::string out;  // raw bytes of standard output, when captured
    std::string err;  // raw bytes of standard error, when captured
};

// Runs a program to completion with empty standard input, reading the captured
// streams at the same time; streams not captured are discarded. Fails only when the
// program cannot be started (or waited for), with the system's description.
Result<CapturedRun> run_captured(const ProcessCommand& command, bool capture_stdout, bool capture_stderr);

// A path that ffmpeg or ffprobe would read as an option ("-…") is passed as "./-…".
std::string path_argument(const std::string& path);

// The system's description of an error number, as shown to the user.
std::string os_error_text(int error_number);

}  // namespace mavrix
