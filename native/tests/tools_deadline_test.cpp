// Tool runs outside a conversion pass have a deadline: past it the child is killed and
// reaped, and each command answers "ffmpeg non ha risposto in tempo" or "ffprobe non ha
// risposto in tempo" instead of waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"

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
        auto run = run_captured(ProcessCommand{(dir / "sleeper").string(), {}}, capture, capture, 300ms);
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

// The commands, with a stand-in tool that hangs on the one query named (the real ffmpeg
// answers every other) and a deadline shortened for the test. One test case per command and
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
    // Long enough for the real ffmpeg's quick queries on a loaded machine.
    void SetUp() override { set_tool_deadline(4s); }
    void TearDown() override { set_tool_deadline(kToolDeadline); }

    // A tool root whose ffmpeg (and ffprobe, unless absent) hangs when its arguments hold
    // the given word ("*" for every call).
    std::shared_ptr<test::FakeApp> tools(const std::string& ffmpeg_hangs_on, const std::string& ffprobe_hangs_on,
                                         bool with_ffprobe = true) {
        auto stand_in = [](const fs::path& real, const std::string& word) {
            std::string pattern = word == "*" ? "*" : "*\" " + word + " \"*";
            return "case \" $* \" in\n  " + pattern + ") exec sleep 600 ;;\nesac\nexec '" + real.string() + "' \"$@\"";
        };
        write_script(root / "ffmpeg" / "ffmpeg", stand_in(test::staged_ffmpeg(), ffmpeg_hangs_on));
        if (with_ffprobe) write_script(root / "ffmpeg" / "ffprobe", stand_in(test::staged_ffprobe(), ffprobe_hangs_on));
        return std::make_shared<test::FakeApp>(std::nullopt, root.path());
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
        args = Json{{"request",
                     {{"input_path", mkv.string()}, {"output_path", (work / "out.mkv").string()}, {"container", "mkv"},
                      {"hw", c.auto_hw ? "auto" : "none"}, {"vcodec", "h264"}, {"acodec", "copy"}}}};
    auto app = tools(c.ffmpeg_hangs_on, c.ffprobe_hangs_on, c.with_ffprobe);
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
