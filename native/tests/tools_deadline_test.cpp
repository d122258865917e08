// Tool runs outside a conversion pass have a deadline: past it the child is killed and
// reaped, and each command answers "ffmpeg non ha risposto in tempo" or "ffprobe non ha
// risposto in tempo" instead of waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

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
// answers every other) and a deadline shortened for the test.
class CommandDeadline : public ::testing::Test {
protected:
    // Long enough for the real ffmpeg's quick queries on a loaded machine.
    void SetUp() override { set_tool_deadline(8s); }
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

TEST_F(CommandDeadline, EachCommandAnswersTheToolThatDidNotAnswer) {
    const fs::path mkv = test::make_clip("deadline", 1.0, "mkv");
    const Json probe_args{{"inputPath", mkv.string()}};
    const Json snapshot_args{{"inputPath", mkv.string()}, {"timestampSeconds", 0.5}};
    const Json conversion_args{{"request",
                                {{"input_path", mkv.string()}, {"output_path", (work / "out.mkv").string()},
                                 {"container", "mkv"}, {"hw", "none"}, {"vcodec", "h264"}, {"acodec", "copy"}}}};
    Json auto_hw_args = conversion_args;
    auto_hw_args["request"]["hw"] = "auto";  // the staged ffmpeg lists NVENC and QSV: test encodes
    struct Case {
        const char* command;
        Json args;
        const char* ffmpeg_hangs_on;
        const char* ffprobe_hangs_on;
        bool with_ffprobe;
        const char* answer;
    };
    const Case cases[] = {
        {"ffmpeg_info", Json::object(), "-version", "", true, kFfmpegTimeoutText},
        {"ffmpeg_info", Json::object(), "-encoders", "", true, kFfmpegTimeoutText},
        {"probe_media", probe_args, "", "*", true, kFfprobeTimeoutText},
        {"probe_media", probe_args, "-i", "", false, kFfmpegTimeoutText},
        {"trim_snapshot", snapshot_args, "*", "", true, kFfmpegTimeoutText},
        {"start_conversion", conversion_args, "-version", "", true, kFfmpegTimeoutText},
        {"start_conversion", conversion_args, "-hwaccels", "", true, kFfmpegTimeoutText},
        {"start_conversion", conversion_args, "", "*", true, kFfprobeTimeoutText},
        {"start_conversion", conversion_args, "-i", "", false, kFfmpegTimeoutText},
        // The source probe runs beside the capability queries, yet the refusal is the one the
        // order of the checks gives, not the one that ended first: ffprobe's hang ends before
        // the encoder query's, which still wins; the probe comes before the hardware tests.
        {"start_conversion", conversion_args, "-encoders", "*", true, kFfmpegTimeoutText},
        {"start_conversion", auto_hw_args, "-frames:v", "*", true, kFfprobeTimeoutText},
        {"start_conversion", auto_hw_args, "-frames:v", "", true, kFfmpegTimeoutText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " hanging on " + c.ffmpeg_hangs_on + "/" + c.ffprobe_hangs_on);
        auto app = tools(c.ffmpeg_hangs_on, c.ffprobe_hangs_on, c.with_ffprobe);
        auto outcome = dispatch(app, c.command, c.args);
        EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Failure) << outcome.value.dump();
        EXPECT_EQ(outcome.failure, c.answer);
        EXPECT_TRUE(test::no_children_left());
        EXPECT_TRUE(app->events().empty()) << "no job started";
        // Nothing is left marked as running: the next conversion is not refused as busy.
        auto slot = app->state().child.lock();
        EXPECT_FALSE(slot->job_active);
        EXPECT_FALSE(slot->child);
        fs::remove(root / "ffmpeg" / "ffprobe");
    }
}

}  // namespace
}  // namespace mavrix
