/*
 * Starts real child processes, mostly small shell scripts in temporary folders, and checks how
 * they are launched, read, killed and reported. run_captured returns the output and exit status of
 * a finished run, while Child::spawn gives a handle that the test kills and waits for itself. A
 * program that cannot be started is an error result; one that starts and exits with a non-zero
 * code is a successful result carrying that status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "support/fixtures.hpp"
#include "tools/process.hpp"

namespace mavrix {
namespace {

using test::TempDir;
using test::write_script;

TEST(ExitStatusText, DescribesExitCodesAndSignals) {
    // raw is a status as the wait calls deliver it: the exit code is in the second byte, the
    // signal number in the low seven bits, and 0x80 marks a core dump. So 255 << 8 reads as exit
    // code 255, and 11 with 0x80 as signal 11 with a core.
    struct Case {
        int raw;
        const char* text;
        bool success;
    } cases[] = {
        {0, "exit status: 0", true},
        {1 << 8, "exit status: 1", false},
        {255 << 8, "exit status: 255", false},
        {SIGKILL, "signal: 9 (SIGKILL)", false},
        {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExitStatus{c.raw}.describe(), c.text);
        EXPECT_EQ(ExitStatus{c.raw}.success(), c.success);
    }
}

// The failure to execute has to come back to the caller as the system error, not as the exit
// status of a child that ran nothing.
TEST(Process, StartFailureCarriesTheSystemDescription) {
    auto run = run_captured(ProcessCommand{"/nonexistent/ffmpeg", {}}, true, true);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
}

TEST(Process, ReadsBothLargeStreamsAtOnceWithoutDeadlock) {
    TempDir dir;
    // Each block is larger than a pipe holds by default (64 KiB on Linux), so the script stalls
    // until someone reads. Reading either stream to its end before the other would leave both
    // sides waiting.
    write_script(dir / "noisy",
                 "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                 "head -c 300000 /dev/zero | tr '\\0' o\n"
                 "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                 "exit 3");
    auto run = run_captured(ProcessCommand{(dir / "noisy").string(), {}}, true, true);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->out.size(), 300000u);
    EXPECT_EQ(run->err.size(), 600000u);
    EXPECT_EQ(run->status.describe(), "exit status: 3");
}

TEST(Process, ArgumentsArriveUnchangedAndInputIsEmpty) {
    TempDir dir;
    // The brackets show where each argument begins and ends, even the empty one. The closing cat
    // copies standard input: it prints nothing and ends only if that input is empty.
    write_script(dir / "echo-args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; cat");
    auto run = run_captured(ProcessCommand{(dir / "echo-args").string(), {"a b", "'q'", "$HOME", ";ls", ""}}, true, false);
    ASSERT_TRUE(run.ok()) << run.error();
    // The literal $HOME and ;ls show that no shell interpreted the arguments on the way.
    EXPECT_EQ(run->out, "[a b]['q'][$HOME][;ls][]");
}

TEST(Process, ChildRunsInItsOwnProcessGroupAndCanBeKilled) {
    TempDir dir;
    // exec replaces the shell with sleep, so the pid held by the handle is the sleeping process
    // itself and the kill reaches it directly.
    write_script(dir / "sleeper", "exec sleep 30");
    auto child = Child::spawn(ProcessCommand{(dir / "sleeper").string(), {}}, StdioMode::Null, StdioMode::Pipe,
                              StdioMode::Null);
    ASSERT_TRUE(child.ok()) << child.error();
    // A group id equal to the pid means the child leads its own group, and this must already hold
    // when spawn returns.
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");
}

// Looks without waiting and without reaping. WNOHANG returns at once and leaves si_pid at 0 while
// the child still runs; WNOWAIT keeps the status available, so a later wait on the child can still
// collect it.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The kernel's parent-death signal follows the thread that forked: a child started from a
// short-lived thread must not die when that thread ends.
TEST(Process, AChildOutlivesTheThreadThatAskedForIt) {
    TempDir dir;
    write_script(dir / "sleeper", "exec sleep 30");
    std::optional<Child> child;
    std::thread([&] {
        auto spawned = Child::spawn(ProcessCommand{(dir / "sleeper").string(), {}}, StdioMode::Null, StdioMode::Null,
                                    StdioMode::Null);
        // The handle moves out to the test's own variable, so it survives the thread and only the
        // end of the thread can affect the child.
        if (spawned) child.emplace(std::move(spawned).value());
    }).join();
    ASSERT_TRUE(child);
    // The signal, were it sent, comes a moment after the join: watch for a second.
    EXPECT_FALSE(test::eventually([&] { return has_ended(child->pid()); }, std::chrono::seconds(1)));
    EXPECT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");
}

TEST(Process, AChildStartsWithDefaultSignalsAnEmptyMaskAndNoStrayDescriptor) {
    TempDir dir;
    // The mask is read by the started process itself (grep replaces the shell): a child of the
    // shell reading the shell's status could catch it in a fork, when it blocks every signal.
    write_script(dir / "report", "ls /proc/$$/fd\nexec grep -E '^(SigBlk|SigIgn):' /proc/self/status");
    // What a host may hold: SIGPIPE ignored, SIGINT blocked, a descriptor without close-on-exec.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal and a blocked mask both survive exec, so the child gets clean ones only if
    // the launch resets them.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // A descriptor made by dup2 does not carry close-on-exec, so 200 would be inherited unless the
    // launch closes it. The high number is easy to recognise in the listing.
    ASSERT_EQ(::dup2(stray, 200), 200);

    // The run happens while the altered state is in force. That state is put back before the first
    // assertion on the result, so a failure cannot leave it to later tests.
    auto run = run_captured(ProcessCommand{(dir / "report").string(), {}}, true, true);

    ::close(200);
    ::close(stray);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGPIPE, &saved, nullptr);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_NE(run->out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("SigIgn:\t0000000000000000\n"), std::string::npos) << run->out;
    // The newlines on both sides match 200 only as a whole line of the listing.
    EXPECT_EQ(run->out.find("\n200\n"), std::string::npos) << run->out;
}

TEST(Process, BareNamesAreFoundOnThePath) {
    auto run = run_captured(ProcessCommand{"sh", {"-c", "echo found"}}, true, false);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->out, "found\n");
    // A name that is not on the path gives the same error as a full path that does not exist.
    auto missing = run_captured(ProcessCommand{"no-such-program-anywhere", {}}, true, false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A shebang line is not enough: without execute permission the start itself fails, and the script
// must not be run through a shell instead.
TEST(Process, ANonExecutableFileIsDenied) {
    TempDir dir;
    test::write_file(dir / "plain", "#!/bin/sh\necho no\n");
    auto run = run_captured(ProcessCommand{(dir / "plain").string(), {}}, true, false);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "Permission denied (os error 13)");
}

// Stopping is for good, so it runs in a process of its own.
TEST(ProcessDeathTest, StoppingKillsEveryChildAndRefusesNewOnes) {
    // This style runs the test binary afresh for the child instead of continuing from a plain
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    write_script(dir / "sleeper", "exec sleep 30");
    const ProcessCommand sleeper{(dir / "sleeper").string(), {}};
    // The exit code names the step that failed: 2 for starting, 3 for a child not ended by
    // SIGKILL, 4 for children not reaped within five seconds, 5 and 6 for a new start accepted
    // after the stop.
    EXPECT_EXIT(
        {
            auto a = Child::spawn(sleeper, StdioMode::Null, StdioMode::Null, StdioMode::Null);
            auto b = Child::spawn(sleeper, StdioMode::Null, StdioMode::Pipe, StdioMode::Null);
            if (!a || !b) std::_Exit(2);
            stop_all_children();
            auto sa = a->wait();
            auto sb = b->wait();
            if (!sa || !sb || sa->describe() != "signal: 9 (SIGKILL)" || sb->describe() != "signal: 9 (SIGKILL)")
                std::_Exit(3);
            if (!wait_children_reaped(std::chrono::seconds(5))) std::_Exit(4);
            if (Child::spawn(sleeper, StdioMode::Null, StdioMode::Null, StdioMode::Null).ok()) std::_Exit(5);
            if (run_captured(sleeper, true, false).ok()) std::_Exit(6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mavrix
