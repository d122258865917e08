/*
 * Runs run_ffmpeg_pass against small shell scripts that play ffmpeg, and checks the events it
 * emits, the error text it returns and the state of the shared child slot. The script's standard
 * output becomes progress events and its standard error becomes log events, which may still arrive
 * after the pass has returned. The slot in app.state().child is where the runner registers its
 * child and where cancel_conversion finds it. Many tests therefore end by checking that the slot
 * is empty and that no child process is left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "convert/running/cancel_conversion.hpp"
#include "convert/running/pass_runner.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;
using test::eventually;
using test::no_children_left;
using test::write_script;
using namespace std::chrono_literals;

// Takes the slot's lock for the length of the call, so the tests close their own guards before
// they reach it.
bool slot_empty(FakeApp& app) {
    auto slot = app.state().child.lock();
    return !slot->child;
}

std::vector<std::string> log_lines(const FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& e : app.events_named(kEventLog)) out.push_back(e.payload.get<std::string>());
    return out;
}

// Compares whole lines, so padding or a leftover carriage return would make the match fail.
bool has_log(const FakeApp& app, const std::string& line) {
    auto lines = log_lines(app);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Throws while the guard is held, so the guard is destroyed during unwinding. From then on the
// slot counts as damaged, and its users report kLockFailureText.
void damage(ConversionState& state) {
    try {
        auto guard = state.child.lock();
        throw std::runtime_error("holder ends abnormally");
    } catch (const std::runtime_error&) {
    }
}

// googletest builds a new fixture for each test, so app, its slot and the directory start fresh.
// CompletionTexts also replaces app between its cases.
class PassRunner : public ::testing::Test {
protected:
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    TempDir dir;

    // The counter gives each script its own file, so a later script never overwrites one that may
    // still be running.
    ProcessCommand script(const std::string& body) {
        auto path = dir / ("ffmpeg-" + std::to_string(++scripts_));
        write_script(path, body);
        return ProcessCommand{path.string(), {}};
    }

    // Runs the pass on its own thread so a hang fails the test instead of blocking it.
    Result<void> run(const ProcessCommand& cmd, std::optional<double> duration = std::nullopt, double offset = 0,
                     double weight = 1) {
        auto future = std::async(std::launch::async, [&] { return run_ffmpeg_pass(app, cmd, duration, offset, weight); });
        if (future.wait_for(120s) != std::future_status::ready) {
            // Returning would not help here: a future from std::async waits for its thread when
            // destroyed, so the test would hang after all. Aborting ends the whole test program.
            ADD_FAILURE() << "the pass did not return";
            std::abort();
        }
        return future.get();
    }

private:
    int scripts_ = 0;
};

// Each progress= line emits one event from the values seen so far. out_time_ms counts
// microseconds: 15000000 is 15 s, a quarter of 60 s, so the percent is 50 + 25 * 0.5 = 62.5. The
// unreadable time keeps the previous 15 s while the speed moves on. Lines after progress=end emit
// nothing, which is why three events are expected and not four.
TEST_F(PassRunner, HandMadeStreamsBecomeProgressAndLogEvents) {
    auto cmd = script(
        "printf 'first line\\r\\n\\n\\377\\376 not utf-8\\r\\n  padded  \\n' >&2\n"
        "printf 'frame=1\\nout_time_ms=15000000\\nspeed=0.5x\\nprogress=continue\\n'\n"
        "printf 'out_time_ms=bogus\\nspeed=2.01x\\nprogress=continue\\n'\n"
        "printf 'out_time_ms=30000000\\nprogress=end\\nout_time_ms=45000000\\nprogress=continue\\n'\n"
        "printf 'last without newline' >&2\n");
    auto result = run(cmd, 60.0, 50, 0.5);
    ASSERT_TRUE(result.ok()) << result.error();

    std::vector<Json> progress;
    for (const auto& e : app->events_named(kEventProgress)) progress.push_back(e.payload);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].dump(), R"({"percent":62.5,"out_time_seconds":15.0,"speed":"0.5x"})");
    EXPECT_EQ(progress[1].dump(), R"({"percent":62.5,"out_time_seconds":15.0,"speed":"2.01x"})");
    EXPECT_EQ(progress[2].dump(), R"({"percent":75.0,"out_time_seconds":30.0,"speed":"2.01x"})");

    // The log reader may lag behind the pass, so wait for the last line before comparing the full
    // list. Line endings are removed, blank lines and padding stay, each invalid byte becomes one
    // replacement character, and a final line without a newline still counts.
    ASSERT_TRUE(eventually([&] { return has_log(*app, "last without newline"); }));
    EXPECT_EQ(log_lines(*app), (std::vector<std::string>{"first line", "", "\xEF\xBF\xBD\xEF\xBF\xBD not utf-8",
                                                          "  padded  ", "last without newline"}));
    EXPECT_TRUE(slot_empty(*app));
    EXPECT_TRUE(no_children_left());
}

// Without a duration no share can be worked out, so the percent stays at the offset of 50, even at
// progress=end. The speed is null until a speed line arrives.
TEST_F(PassRunner, NoDurationMeansZeroOfThisPass) {
    auto cmd = script("printf 'out_time_ms=30000000\\nprogress=continue\\nprogress=end\\n'");
    ASSERT_TRUE(run(cmd, std::nullopt, 50, 0.5).ok());
    auto progress = app->events_named(kEventProgress);
    ASSERT_EQ(progress.size(), 2u);
    for (const auto& e : progress) EXPECT_EQ(e.payload["percent"], 50.0);
    EXPECT_EQ(progress[0].payload["speed"], nullptr);
}

// The error joins a line picked from standard error with the exit status or signal, or gives the
// status alone when nothing was printed. The picked line need not be the last: "Conversion
// failed!" is passed over for the encoder's message, which loses its bracketed prefix. On success
// the output is logged but makes no error.
TEST_F(PassRunner, CompletionTexts) {
    struct Case {
        const char* body;
        const char* result;  // empty: success
        const char* log;     // a line that must arrive, or null
    } cases[] = {
        {"echo 'Unrecognized option foo.' >&2; exit 1",
         "Unrecognized option foo. (ffmpeg terminato con codice: exit status: 1)",
         "Unrecognized option foo."},
        {"exit 255", "ffmpeg terminato con codice: exit status: 255", nullptr},
        {"echo 'about to die' >&2; kill -9 $$", "about to die (ffmpeg terminato con codice: signal: 9 (SIGKILL))",
         "about to die"},
        {"echo '[libx264 @ 0x55d0] bitrate too low' >&2; echo 'Conversion failed!' >&2; exit 1",
         "bitrate too low (ffmpeg terminato con codice: exit status: 1)", "Conversion failed!"},
        {"kill -TERM $$", "ffmpeg terminato con codice: signal: 15 (SIGTERM)", nullptr},
        {"echo 'quiet success' >&2; exit 0", "", "quiet success"},
    };
    for (const auto& c : cases) {
        // A fresh app per case keeps an earlier case's log lines from satisfying has_log.
        app = std::make_shared<FakeApp>();
        auto result = run(script(c.body));
        if (*c.result) {
            ASSERT_FALSE(result.ok()) << c.body;
            EXPECT_EQ(result.error(), c.result);
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
        }
        if (c.log) {
            EXPECT_TRUE(eventually([&] { return has_log(*app, c.log); })) << c.body;
        }
        EXPECT_TRUE(slot_empty(*app));
        EXPECT_TRUE(no_children_left());
    }
}

// The first path does not exist and the second lacks execute permission. Both failures must come
// back as the call's result, with the system's error text, and leave neither events nor a child in
// the slot.
TEST_F(PassRunner, AProgramThatCannotStartEmitsNothing) {
    test::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    struct Case {
        std::string program;
        const char* result;
    } cases[] = {
        {(dir / "vanished-ffmpeg").string(), "Impossibile avviare ffmpeg: No such file or directory (os error 2)"},
        {(dir / "not-executable").string(), "Impossibile avviare ffmpeg: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        auto result = run(ProcessCommand{c.program, {"-y"}});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.result);
    }
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(slot_empty(*app));
}

// ffmpeg reads key presses from its standard input, so an inherited terminal could steer or stall
// the conversion. The readlink process inherits the script's input and so reports what the child
// was given.
TEST_F(PassRunner, StandardInputIsTheNullDevice) {
    auto result = run(script("echo \"stdin=$(readlink /proc/self/fd/0)\" >&2"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(eventually([&] { return has_log(*app, "stdin=/dev/null"); }));
}

// Each stream carries well over the 64 KiB that a Linux pipe holds by default. Reading one to its
// end before the other would leave the script blocked on a full pipe and the pass waiting forever.
// There is no progress=end here, so the pass must also finish when the output closes.
TEST_F(PassRunner, LargeInterleavedOutputOnBothPipes) {
    auto result = run(script(
        "i=0; while [ $i -lt 3000 ]; do\n"
        "  echo \"log line $i with some padding to fill the pipe buffers quickly.........\" >&2\n"
        "  printf 'out_time_ms=%d\\nprogress=continue\\n' $((i * 1000))\n"
        "  i=$((i + 1))\n"
        "done\n"
        "echo done-marker >&2"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(app->events_named(kEventProgress).size(), 3000u);
    ASSERT_TRUE(eventually([&] { return has_log(*app, "done-marker"); }));
    EXPECT_EQ(log_lines(*app).size(), 3001u);
}

TEST_F(PassRunner, ThePassDoesNotWaitForTheLogReader) {
    // A grandchild keeps standard error open until the test lets it go.
    auto go = dir / "go";
    // The background subshell inherits standard output as well, so the pass can return here only
    // by stopping at progress=end, not by waiting for either pipe to close.
    auto result = run(script("(while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; echo late >&2) &\n"
                             "echo 'progress=end'"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(has_log(*app, "late"));
    test::write_file(go, "");
    EXPECT_TRUE(eventually([&] { return has_log(*app, "late"); }));
}

TEST_F(PassRunner, CancelWhileReadingKillsReapsAndEndsThePass) {
    auto pid_file = dir / "pid";
    // The pid is written before the progress line, so the file is complete once the event is seen.
    // exec turns the shell into sleep under the same pid, so the kill leaves no separate sleep
    // behind.
    auto cmd = script("echo $$ > '" + pid_file.string() + "'\nprintf 'progress=continue\\n'\nexec sleep 60");
    auto future = std::async(std::launch::async, [&] { return run_ffmpeg_pass(app, cmd, 10.0, 0, 1); });
    ASSERT_TRUE(app->wait_for_any({kEventProgress}));
    ASSERT_FALSE(slot_empty(*app));
    EXPECT_TRUE(cancel_conversion(app->state()).ok());
    EXPECT_TRUE(slot_empty(*app));  // taken, killed and reaped before the command answered
    pid_t pid = std::stoi(test::read_file(pid_file));
    // Signal 0 just tests whether the pid exists. A killed but unreaped child would still be
    // found, so -1 shows it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kCancelledText);
    EXPECT_TRUE(no_children_left());
}

// A cancel can arrive while a job is active but its child is not yet in the slot. It is then kept
// in cancel_requested, and the next child to be registered is stopped before its progress is
// reported.
TEST_F(PassRunner, ACancelRememberedBeforeRegistrationStopsTheChild) {
    {
        auto slot = app->state().child.lock();
        slot->job_active = true;
    }
    ASSERT_TRUE(cancel_conversion(app->state()).ok());
    {
        auto slot = app->state().child.lock();
        EXPECT_TRUE(slot->cancel_requested);
    }
    auto result = run(script("printf 'progress=continue\\n'\nexec sleep 60"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kCancelledText);
    EXPECT_TRUE(app->events_named(kEventProgress).empty());
    EXPECT_TRUE(slot_empty(*app));
    EXPECT_TRUE(no_children_left());
}

// With job_active unset, the cancel succeeds without leaving a mark; a remembered one would stop
// the next conversion.
TEST_F(PassRunner, CancelWithNothingRunningIsNotRemembered) {
    ASSERT_TRUE(cancel_conversion(app->state()).ok());
    {
        auto slot = app->state().child.lock();
        EXPECT_FALSE(slot->cancel_requested);
    }
    EXPECT_TRUE(run(script("printf 'progress=end\\n'")).ok());
    EXPECT_EQ(app->events_named(kEventProgress).size(), 1u);
}

// The child is already running when the runner finds that it cannot register it. It must be killed
// and reaped on the spot, since no later cancel could reach it through this slot.
TEST_F(PassRunner, ADamagedSlotStopsTheChildInsteadOfLosingIt) {
    damage(app->state());
    auto result = run(script("exec sleep 60"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kLockFailureText);
    EXPECT_TRUE(no_children_left());
    auto cancelled = cancel_conversion(app->state());
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), kLockFailureText);
}

TEST_F(PassRunner, AnUntrackedChildLeftInTheSlotIsStopped) {
    auto stray = Child::spawn(ProcessCommand{"sleep", {"60"}}, StdioMode::Null, StdioMode::Null, StdioMode::Null);
    ASSERT_TRUE(stray.ok()) << stray.error();
    // The pid is read before the child is moved into the slot, because it is needed after the
    // runner has disposed of that child.
    pid_t stray_pid = stray->pid();
    {
        auto slot = app->state().child.lock();
        slot->child = std::move(stray).value();
    }
    // Registering the new child must first kill and reap the one already there, so that the slot
    // never drops a process that is still running.
    EXPECT_TRUE(run(script("printf 'progress=end\\n'")).ok());
    EXPECT_EQ(::kill(stray_pid, 0), -1);
    EXPECT_TRUE(slot_empty(*app));
    EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace mavrix
