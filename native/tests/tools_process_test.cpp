#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.hpp"
#include "tools/process.hpp"

namespace mavrix {
namespace {

using test::TempDir;
using test::write_script;

TEST(ExitStatusText, DescribesExitCodesAndSignals) {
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

TEST(Process, StartFailureCarriesTheSystemDescription) {
    auto run = run_captured(ProcessCommand{"/nonexistent/ffmpeg", {}}, true, true);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
}

TEST(Process, ReadsBothLargeStreamsAtOnceWithoutDeadlock) {
    TempDir dir;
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
    write_script(dir / "echo-args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; cat");
    auto run = run_captured(ProcessCommand{(dir / "echo-args").string(), {"a b", "'q'", "$HOME", ";ls", ""}}, true, false);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, "[a b]['q'][$HOME][;ls][]");
}

TEST(Process, ChildRunsInItsOwnProcessGroupAndCanBeKilled) {
    TempDir dir;
    write_script(dir / "sleeper", "exec sleep 30");
    auto child = Child::spawn(ProcessCommand{(dir / "sleeper").string(), {}}, StdioMode::Null, StdioMode::Pipe,
                              StdioMode::Null);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace mavrix
