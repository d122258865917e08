// Tool runs outside a conversion pass have a deadline: past it the child is killed and
// reaped, and each command answers "ffmpeg non ha risposto in tempo" or "ffprobe non ha
// risposto in tempo" instead of waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "convert/running/source_probe.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mavrix {
namespace {

using test::TempDir;
using test::write_script;

TEST(Deadline, AToolPastItIsKilledAndReaped) {
    TempDir dir;
    write_script(dir / "sleeper", "echo started\nexec sleep 600");
    for (bool capture : {true, false}) {
        auto begin = std::chrono::steady_clock::now();
        // Long enough for a loaded machine to start the shell and let it print its line.
        auto run = run_captured(ProcessCommand{(dir / "sleeper").string(), {}}, capture, capture, 2s);
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_TRUE(run->timed_out);
        EXPECT_EQ(run->status.describe(), "signal: 9 (SIGKILL)");
        EXPECT_EQ(run->out, capture ? "started\n" : "");
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s) << "waited for the sleep";
        EXPECT_TRUE(test::no_children_left());
    }
}

// Closing its streams does not take a tool past the deadline.
TEST(Deadline, HoldsAfterTheToolClosesItsStreams) {
    TempDir dir;
    write_script(dir / "closer", "exec >&- 2>&-\nexec sleep 600");
    auto run = run_captured(ProcessCommand{(dir / "closer").string(), {}}, true, true, 300ms);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_TRUE(test::no_children_left());
}

TEST(Deadline, AToolThatEndsInTimeIsNotMarked) {
    TempDir dir;
    write_script(dir / "quick", "echo out\necho err >&2\nexit 4");
    auto run = run_captured(ProcessCommand{(dir / "quick").string(), {}}, true, true);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->status.describe(), "exit status: 4");
    EXPECT_EQ(run->out, "out\n");
    EXPECT_EQ(run->err, "err\n");
}

TEST(Deadline, ItsTextNamesTheTool) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/app/ffmpeg/ffprobe", kFfprobeTimeoutText}, {"/opt/app/ffmpeg/ffmpeg", kFfmpegTimeoutText},
        {"ffmpeg", kFfmpegTimeoutText},                   {"ffprobe.exe", kFfprobeTimeoutText},
        {"/ffprobe-dir/ffmpeg", kFfmpegTimeoutText},
    };
    for (const auto& [program, text] : cases) EXPECT_EQ(timeout_text(ProcessCommand{program, {}}), text) << program;
    EXPECT_EQ(std::string(kFfmpegTimeoutText), "ffmpeg non ha risposto in tempo");
    EXPECT_EQ(std::string(kFfprobeTimeoutText), "ffprobe non ha risposto in tempo");
}

// The commands, with a stand-in tool that hangs on the one query named (the real tools answer
// every other) and a deadline shortened for the test. One test case per command and
// hang, so that CTest waits for the deadlines side by side.
struct DeadlineCase {
    const char* name;
    const char* command;
    const char* ffmpeg_hangs_on;
    const char* ffprobe_hangs_on;
    bool with_ffprobe;
    bool auto_hw;  // the staged ffmpeg lists NVENC and QSV: "auto" runs the one-frame tests
    const char* answer;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

const DeadlineCase kDeadlineCases[] = {
    {"info_version", "ffmpeg_info", "-version", "", true, false, kFfmpegTimeoutText},
    {"info_encoders", "ffmpeg_info", "-encoders", "", true, false, kFfmpegTimeoutText},
    {"probe_ffprobe", "probe_media", "", "*", true, false, kFfprobeTimeoutText},
    {"probe_without_ffprobe", "probe_media", "-i", "", false, false, kFfmpegTimeoutText},
    {"snapshot", "trim_snapshot", "*", "", true, false, kFfmpegTimeoutText},
    {"start_version", "start_conversion", "-version", "", true, false, kFfmpegTimeoutText},
    {"start_hwaccels", "start_conversion", "-hwaccels", "", true, false, kFfmpegTimeoutText},
    {"start_ffprobe", "start_conversion", "", "*", true, false, kFfprobeTimeoutText},
    {"start_without_ffprobe", "start_conversion", "-i", "", false, false, kFfmpegTimeoutText},
    // The source probe runs beside the capability queries, yet the refusal is the one the
    // order of the checks gives, not the one that ended first: ffprobe's hang ends before
    // the encoder query's, which still wins; the probe comes before the hardware tests.
    {"start_encoders_and_ffprobe", "start_conversion", "-encoders", "*", true, false, kFfmpegTimeoutText},
    {"start_hardware_test_and_ffprobe", "start_conversion", "-frames:v", "*", true, true, kFfprobeTimeoutText},
    {"start_hardware_test", "start_conversion", "-frames:v", "", true, true, kFfmpegTimeoutText},
};

class CommandDeadline : public ::testing::TestWithParam<DeadlineCase> {
protected:
    void TearDown() override { set_tool_deadline(kToolDeadline); }

    // A tool root whose ffmpeg (and ffprobe, unless absent) hangs when its arguments hold
    // the given word ("*" for every call). Every other call gets what the real tool answered
    // to the same arguments before the deadline was shortened (the queries of what ffmpeg can
    // do, ffprobe's report of the input), so that no tool that answers races the deadline on
    // a loaded machine; anything else runs the real tool.
    std::shared_ptr<test::FakeApp> tools(const std::string& ffmpeg_hangs_on, const std::string& ffprobe_hangs_on,
                                         const fs::path& input, bool with_ffprobe = true) {
        auto stand_in = [](const fs::path& real, const std::string& word, const fs::path& answers) {
            std::string pattern = word == "*" ? "*" : "*\" " + word + " \"*";
            return "case \" $* \" in\n  " + pattern + ") exec sleep 600 ;;\nesac\n"
                   "asked=$(printf '%s\\n' \"$@\")\n"
                   "for known in '" + answers.string() + "'/*.args; do\n"
                   "  [ -f \"$known\" ] && [ \"$(cat \"$known\")\" = \"$asked\" ] && exec cat \"${known%.args}.out\"\n"
                   "done\n"
                   "exec '" + real.string() + "' \"$@\"";
        };
        const fs::path ffmpeg_answers = root / "answers" / "ffmpeg", ffprobe_answers = root / "answers" / "ffprobe";
        record(ffmpeg_answers, test::staged_ffmpeg(),
               {{"-version"}, {"-hide_banner", "-hwaccels"}, {"-hide_banner", "-encoders"}});
        record(ffprobe_answers, test::staged_ffprobe(), {source_ffprobe_args(input.string())});
        write_script(root / "ffmpeg" / "ffmpeg", stand_in(test::staged_ffmpeg(), ffmpeg_hangs_on, ffmpeg_answers));
        if (with_ffprobe)
            write_script(root / "ffmpeg" / "ffprobe",
                         stand_in(test::staged_ffprobe(), ffprobe_hangs_on, ffprobe_answers));
        return std::make_shared<test::FakeApp>(std::nullopt, root.path());
    }

    // What the real tool prints for each argument list, asked with the usual deadline.
    static void record(const fs::path& answers, const fs::path& real, const std::vector<std::vector<std::string>>& calls) {
        fs::create_directories(answers);
        int n = 0;
        for (const auto& args : calls) {
            auto run = run_captured(ProcessCommand{real.string(), args}, true, false);
            ASSERT_TRUE(run.ok() && run->status.success()) << real << (run.ok() ? "" : ": " + run.error());
            std::string asked;
            for (const auto& a : args) asked += a + "\n";
            const std::string name = std::to_string(n++);
            test::write_file(answers / (name + ".args"), asked);
            test::write_file(answers / (name + ".out"), run->out);
        }
    }

    TempDir root;
    TempDir work;
};

TEST_P(CommandDeadline, TheCommandAnswersTheToolThatDidNotAnswer) {
    const DeadlineCase& c = GetParam();
    const fs::path mkv = test::make_clip("deadline", 1.0, "mkv");
    Json args = Json::object();
    if (std::string_view(c.command) == "probe_media") args = Json{{"inputPath", mkv.string()}};
    if (std::string_view(c.command) == "trim_snapshot")
        args = Json{{"inputPath", mkv.string()}, {"timestampSeconds", 0.5}};
    if (std::string_view(c.command) == "start_conversion")
        args = Json{{"request", test::request_json(mkv, work / "out.mkv",
                                                   {{"container", "mkv"}, {"hw", c.auto_hw ? "auto" : "none"}})}};
    auto app = tools(c.ffmpeg_hangs_on, c.ffprobe_hangs_on, mkv, c.with_ffprobe);
    // Short, for the test: the hanging tool is given up on after it, side by side with the
    // other cases.
    set_tool_deadline(4s);
    auto outcome = dispatch(app, c.command, args);
    EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Failure) << outcome.value.dump();
    EXPECT_EQ(outcome.failure, c.answer);
    EXPECT_TRUE(test::no_children_left());
    EXPECT_TRUE(app->events().empty()) << "no job started";
    // Nothing is left marked as running: the next conversion is not refused as busy.
    auto slot = app->state().child.lock();
    EXPECT_FALSE(slot->job_active);
    EXPECT_FALSE(slot->child);
}

INSTANTIATE_TEST_SUITE_P(EachCommand, CommandDeadline, ::testing::ValuesIn(kDeadlineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavrix
