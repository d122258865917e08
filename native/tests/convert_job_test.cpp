// Whole conversions through start_conversion with the real ffmpeg on short generated clips.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "convert/running/cancel_conversion.hpp"
#include "convert/running/index_first.hpp"
#include "convert/running/pass_runner.hpp"
#include "convert/running/start_conversion.hpp"
#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"
#include "tools/capabilities.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;
using test::eventually;
using test::no_children_left;
using namespace std::chrono_literals;

std::string video_codec(const fs::path& file) {
    auto out = run_and_capture_stdout(ProcessCommand{test::staged_ffprobe().string(),
                                                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "stream=codec_name", "-of", "default=noprint_wrappers=1:nokey=1",
                                                      file.string()}});
    return out.value_or("");
}

class Job : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip_ = new fs::path(test::make_clip("job2", 2.0, "mp4")); }
    static void TearDownTestSuite() { delete clip_; }
    static fs::path* clip_;

    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    TempDir dir;

    Json request(test::RequestChanges changes = {}) { return test::request_json(*clip_, dir / "out.mp4", changes); }

    CommandOutcome start(const Json& req) { return dispatch(app, "start_conversion", Json{{"request", req}}); }

    void run_to_end(const Json& req) {
        auto out = start(req);
        ASSERT_TRUE(test::expect_outcome(out));
        ASSERT_TRUE(app->wait_for_final());
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : app->events())
            if (e.name != kEventLog) out.push_back(e.name);
        return out;
    }

    bool log_contains(const std::string& piece) const {
        for (const auto& e : app->events_named(kEventLog))
            if (e.payload.get<std::string>().find(piece) != std::string::npos) return true;
        return false;
    }

    // Exactly one final event, and it is the error given.
    void expect_single_error(const std::string& text) {
        auto errors = app->events_named(kEventError);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].payload, text);
        EXPECT_EQ(errors[0].cancelled, text == kCancelledText);
        EXPECT_TRUE(app->events_named(kEventDone).empty());
    }

    // A failed pass: ffmpeg's own reason (the log line holding `piece`), then the exit status.
    void expect_single_failure(const std::string& piece, const std::string& status) {
        auto errors = app->events_named(kEventError);
        ASSERT_EQ(errors.size(), 1u);
        const std::string text = errors[0].payload.get<std::string>();
        const std::string tail = " (ffmpeg terminato con codice: " + status + ")";
        ASSERT_GT(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_NE(text.substr(0, text.size() - tail.size()).find(piece), std::string::npos) << text;
        EXPECT_TRUE(app->events_named(kEventDone).empty());
    }

    void expect_idle() {
        EXPECT_TRUE(no_children_left());
        auto slot = app->state().child.lock();
        EXPECT_FALSE(slot->child || slot->job_active || slot->cancel_requested || slot->output_temp);
    }

    // An output file that was there before the job (the user confirmed the overwrite).
    static constexpr const char* kPrevious = "the previous file, which no failed job may touch";
    void keep_previous_output() { test::write_file(dir / "out.mp4", kPrevious); }

    // The previous output byte for byte, and no temporary file beside it.
    void expect_previous_output_and_no_temporary() {
        EXPECT_EQ(test::read_file(dir / "out.mp4"), kPrevious);
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();
    }

    // After a job ended in any way, the next one starts at once and completes.
    void expect_next_job_runs() {
        auto fresh = dir / "next.mkv";
        auto out = start(request({{"output_path", fresh.string()}, {"trim_end_seconds", 0.5}}));
        ASSERT_TRUE(test::expect_outcome(out));
        const auto errors_before = app->events_named(kEventError).size();
        ASSERT_TRUE(eventually([&] {
            return !app->events_named(kEventDone).empty() || app->events_named(kEventError).size() > errors_before;
        }, 120s));
        ASSERT_EQ(app->events_named(kEventError).size(), errors_before) << app->events_named(kEventError).back().payload;
        EXPECT_NEAR(test::ffprobe_duration(fresh), 0.5, 0.15);
    }
};

fs::path* Job::clip_ = nullptr;

TEST_F(Job, AutoOnThisMachineConvertsWithAConfirmedEncoder) {
    auto listed = ffmpeg_encoders(test::staged_ffmpeg().string()).value();
    run_to_end(request({{"hw", "auto"}, {"vcodec", "auto"}, {"acodec", "aac"}}));
    ASSERT_EQ(app->events_named(kEventDone).size(), 1u) << (app->events_named(kEventError).empty()
                                                                ? ""
                                                                : app->events_named(kEventError)[0].payload.dump());
    EXPECT_EQ(names().back(), kEventDone);
    EXPECT_EQ(app->events_named(kEventDone)[0].payload, "Conversione completata");
    auto out = dir / "out.mp4";
    EXPECT_EQ(video_codec(out), "h264");
    EXPECT_NEAR(test::ffprobe_duration(out), 2.0, 0.15);
    // ffmpeg writes the index last; the file kept has it first, and the log says so once.
    auto log = app->events_named(kEventLog);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.payload == kIndexFirstNote; }), 1);
    // Debian's ffmpeg lists NVENC and QSV without the hardware: the software encoder ran.
    if (std::find(listed.begin(), listed.end(), "h264_nvenc") != listed.end() &&
        ::access("/dev/nvidia0", F_OK) != 0 && ::access("/dev/dri", F_OK) != 0) {
        EXPECT_TRUE(eventually([&] { return log_contains("(libx264)"); }));
    }
    auto progress = app->events_named(kEventProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_NEAR(progress.back().payload["percent"].get<double>(), 100.0, 5.0);
    expect_idle();
}

TEST_F(Job, AHardwarePreferenceWithoutTheHardwareStillConverts) {
    // Debian's ffmpeg lists cuda and qsv decoding and their encoders; without the devices the
    // request falls back to software encoding and decoding instead of failing.
    if (::access("/dev/nvidia0", F_OK) == 0 || ::access("/dev/dri", F_OK) == 0) GTEST_SKIP() << "GPU present";
    for (const char* hw : {"nvenc", "qsv"}) {
        app = std::make_shared<FakeApp>();
        run_to_end(request({{"hw", hw}, {"output_path", (dir / (std::string(hw) + ".mp4")).string()}}));
        EXPECT_EQ(app->events_named(kEventDone).size(), 1u) << hw;
        EXPECT_EQ(video_codec(dir / (std::string(hw) + ".mp4")), "h264");
    }
}

TEST_F(Job, TwoPassesReportHalfThenWhole) {
    auto out = dir / "two.mkv";
    run_to_end(request({{"output_path", out.string()}, {"pass_count", 2}, {"video_bitrate_kbps", 300},
                        {"acodec", "aac"}}));
    ASSERT_EQ(app->events_named(kEventDone).size(), 1u);

    // Log lines of the job and the progress in between, in emission order.
    double last_first = -1, first_second = -1, last_second = -1;
    int stage = 0;
    for (const auto& e : app->events()) {
        if (e.name == kEventLog && e.payload == "Pass 1/2") stage = 1;
        if (e.name == kEventLog && e.payload == "Pass 2/2") {
            EXPECT_EQ(stage, 1);
            stage = 2;
        }
        if (e.name != kEventProgress) continue;
        double p = e.payload["percent"].get<double>();
        ASSERT_NE(stage, 0) << "progress before Pass 1/2";
        if (stage == 1) {
            EXPECT_LE(p, 52.0);
            last_first = p;
        } else {
            if (first_second < 0) first_second = p;
            EXPECT_GE(p, 50.0);
            last_second = p;
        }
    }
    EXPECT_EQ(stage, 2);
    EXPECT_NEAR(last_first, 50.0, 2.5);
    EXPECT_NEAR(last_second, 100.0, 5.0);
    EXPECT_EQ(names().back(), kEventDone);
    EXPECT_NEAR(test::ffprobe_duration(out), 2.0, 0.15);
    expect_idle();
}

// MP4 and MOV outputs get a constant frame rate: frames duplicated after a trim or for a
// higher rate must be counted by the first pass as well.
TEST_F(Job, TwoPassesIntoConstantRateContainersAfterATrimOrWithAFrameRate) {
    struct Case {
        const char* name;
        Json trim_start, trim_end, framerate;
        double length;
    } cases[] = {{"trim.mp4", 0.3, 1.3, nullptr, 1.0}, {"rate.mov", nullptr, nullptr, "30", 2.0}};
    for (const auto& c : cases) {
        app = std::make_shared<FakeApp>();
        auto out = dir / c.name;
        run_to_end(request({{"output_path", out.string()}, {"pass_count", 2}, {"video_bitrate_kbps", 300},
                            {"trim_start_seconds", c.trim_start}, {"trim_end_seconds", c.trim_end},
                            {"framerate", c.framerate}, {"acodec", "aac"}}));
        ASSERT_EQ(app->events_named(kEventDone).size(), 1u)
            << c.name << ": " << app->events_named(kEventError).at(0).payload.dump();
        EXPECT_NEAR(test::ffprobe_duration(out), c.length, 0.15) << c.name;
    }
}

TEST_F(Job, TrimmedOutputsLastTheTrimmedLength) {
    struct Case {
        Json start, end;
        double length;
    } cases[] = {{0.5, 1.5, 1.0}, {1.2, nullptr, 0.8}};
    for (const auto& c : cases) {
        app = std::make_shared<FakeApp>();
        auto out = dir / "trim.mov";
        run_to_end(request({{"output_path", out.string()}, {"trim_start_seconds", c.start},
                            {"trim_end_seconds", c.end}, {"acodec", "aac"}}));
        ASSERT_EQ(app->events_named(kEventDone).size(), 1u);
        EXPECT_NEAR(test::ffprobe_duration(out), c.length, 0.15) << c.start << " " << c.end;
        EXPECT_NEAR(app->events_named(kEventProgress).back().payload["percent"].get<double>(), 100.0, 8.0);
    }
}

// Conversions that last a few seconds: 4500 frames of 320x240 at 750 frames per second.
class Cancel : public Job {
protected:
    static void SetUpTestSuite() {
        Job::SetUpTestSuite();
        slow_ = new fs::path(test::make_media(
            "engine-slow.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=750:duration=6", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=6", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac"}));
    }
    static void TearDownTestSuite() {
        delete slow_;
        Job::TearDownTestSuite();
    }
    static fs::path* slow_;

    void start_slow(int passes) {
        auto out = start(request({{"input_path", slow_->string()}, {"pass_count", passes}, {"video_bitrate_kbps", 200}}));
        ASSERT_TRUE(test::expect_outcome(out));
    }
    void cancel() {
        auto out = dispatch(app, "cancel_conversion", Json::object());
        ASSERT_TRUE(test::expect_outcome(out));
        EXPECT_EQ(out.value, nullptr);
    }
    // The size of the temporary file beside the output, 0 while there is none.
    std::uintmax_t temporary_bytes() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path(), ec))
            if (e.path().filename().string().starts_with(".out.mavrix-")) return fs::file_size(e.path(), ec);
        return 0;
    }
    bool saw_log(const char* line) const {
        for (const auto& e : app->events_named(kEventLog))
            if (e.payload == line) return true;
        return false;
    }
};

fs::path* Cancel::slow_ = nullptr;

TEST_F(Cancel, InTheFirstPass) {
    keep_previous_output();
    start_slow(2);
    ASSERT_TRUE(app->wait_for_any({kEventProgress}));
    cancel();
    ASSERT_TRUE(app->wait_for_final());
    expect_single_error(kCancelledText);
    EXPECT_FALSE(saw_log("Pass 2/2"));
    expect_idle();
    expect_previous_output_and_no_temporary();
    expect_next_job_runs();
}

TEST_F(Cancel, InTheSecondPass) {
    keep_previous_output();
    start_slow(2);
    ASSERT_TRUE(eventually([&] {
        bool second = false;
        for (const auto& e : app->events()) {
            if (e.name == kEventLog && e.payload == "Pass 2/2") second = true;
            if (second && e.name == kEventProgress) return true;
        }
        return !app->events_named(kEventError).empty();
    }, 240s));
    ASSERT_TRUE(app->events_named(kEventError).empty()) << app->events_named(kEventError)[0].payload;
    // The second pass is writing its temporary file beside the output.
    EXPECT_TRUE(eventually([&] { return temporary_bytes() > 0; }));
    cancel();
    ASSERT_TRUE(app->wait_for_final());
    expect_single_error(kCancelledText);
    expect_idle();
    expect_previous_output_and_no_temporary();
    expect_next_job_runs();
}

TEST_F(Cancel, InTheOnlyPass) {
    keep_previous_output();
    start_slow(1);
    ASSERT_TRUE(app->wait_for_any({kEventProgress}));
    EXPECT_TRUE(eventually([&] { return temporary_bytes() > 0; }));
    cancel();
    ASSERT_TRUE(app->wait_for_final());
    expect_single_error(kCancelledText);
    expect_idle();
    expect_previous_output_and_no_temporary();
}

// Quitting does not wait for the job's thread: the child is gone and the temporary file
// removed when the call returns.
TEST_F(Cancel, AtQuitTheChildAndTheTemporaryFileGoAtOnce) {
    keep_previous_output();
    start_slow(1);
    ASSERT_TRUE(app->wait_for_any({kEventProgress}));
    ASSERT_TRUE(eventually([&] { return temporary_bytes() > 0; }));
    ASSERT_TRUE(stop_conversion_at_quit(app->state()).ok());
    expect_previous_output_and_no_temporary();
    {
        auto slot = app->state().child.lock();
        EXPECT_FALSE(slot->child || slot->output_temp);
        // Until the job's thread ends, it runs no further pass.
        EXPECT_TRUE(slot->cancel_requested || !slot->job_active);
    }
    // The job's thread ends on its own afterwards.
    ASSERT_TRUE(app->wait_for_final());
    expect_single_error(kCancelledText);
    expect_idle();
    expect_previous_output_and_no_temporary();
}

// Quitting in the first of two passes leaves no statistics in the private folder either: the
// process ends before the job's thread could remove them.
TEST_F(Cancel, AtQuitInTheFirstPassTheStatisticsGoAtOnce) {
    start_slow(2);
    ASSERT_TRUE(app->wait_for_any({kEventProgress}));
    std::string pass_log = app->state().child.lock()->pass_log.value_or("");
    ASSERT_FALSE(pass_log.empty());
    const fs::path folder = fs::path(pass_log).parent_path();
    const std::string stem = fs::path(pass_log).filename().string();
    auto statistics = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().starts_with(stem)) names.push_back(e.path().filename().string());
        return names;
    };
    ASSERT_TRUE(eventually([&] { return !statistics().empty(); }));
    ASSERT_TRUE(stop_conversion_at_quit(app->state()).ok());
    EXPECT_EQ(statistics(), std::vector<std::string>{});
    ASSERT_TRUE(app->wait_for_final());
    expect_single_error(kCancelledText);
}

// Whichever side of the pass boundary the cancel lands on (the first child still being
// reaped, no child at all, or the second child), the job ends the same way.
TEST_F(Cancel, AroundTheEndOfTheFirstPass) {
    keep_previous_output();
    start_slow(2);
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : app->events())
            if (e.name == kEventProgress && e.payload["percent"].get<double>() >= 45.0) return true;
        return !app->events_named(kEventError).empty();
    }, 240s));
    cancel();
    ASSERT_TRUE(app->wait_for_final());
    expect_single_error(kCancelledText);
    expect_idle();
    expect_previous_output_and_no_temporary();
}

TEST_F(Cancel, RightAfterTheStartAndWhileBusy) {
    keep_previous_output();
    start_slow(1);
    EXPECT_EQ(start(request()).failure, kBusyText);  // before the first pass has a child
    cancel();
    ASSERT_TRUE(app->wait_for_final());
    expect_single_error(kCancelledText);
    expect_idle();
    expect_previous_output_and_no_temporary();
    expect_next_job_runs();
}

TEST_F(Job, BadInputEndsWithOneErrorAndFfmpegsOwnLines) {
    struct Case {
        Json request;
        const char* log_piece;
    } cases[] = {
        {request({{"input_path", (dir / "missing.mp4").string()}}), "No such file or directory"},
        {request({{"framerate", "abc"}}), "abc"},
    };
    for (const auto& c : cases) {
        app = std::make_shared<FakeApp>();
        run_to_end(c.request);
        expect_single_failure(c.log_piece, "exit status: 1");
        EXPECT_TRUE(eventually([&] { return log_contains(c.log_piece); })) << c.request.dump();
        expect_idle();
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.request.dump();  // no output, no temporary file
    }
    expect_next_job_runs();
}

// The temporary file is made in the output's folder before ffmpeg runs: a folder that is
// not there ends the job with the system's reason, and nothing runs.
TEST_F(Job, AnOutputFolderThatIsNotThereEndsTheJobBeforeFfmpeg) {
    run_to_end(request({{"output_path", (dir / "no-folder" / "out.mp4").string()}}));
    expect_single_error("Impossibile creare il file temporaneo di output in " + (dir / "no-folder").string() +
                        ": No such file or directory (os error 2)");
    EXPECT_TRUE(app->events_named(kEventProgress).empty());
    expect_idle();
    EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

// ffmpeg opens (and so truncates) its output before it sets up the encoders: an encoder
// that refuses its options used to leave an empty file where the previous one was.
TEST_F(Job, AnEncoderErrorLeavesThePreviousFile) {
    keep_previous_output();
    run_to_end(request({{"video_bitrate_kbps", 4294967295u}, {"rate_control", "cbr"}}));
    expect_single_failure("", "exit status: 1");
    EXPECT_TRUE(eventually([&] { return log_contains("maxrate"); }));
    expect_idle();
    expect_previous_output_and_no_temporary();
}

TEST_F(Job, SuccessReplacesThePreviousFileInOneStep) {
    keep_previous_output();
    ASSERT_EQ(::chmod((dir / "out.mp4").c_str(), 0640), 0);
    fs::create_hard_link(dir / "out.mp4", dir / "old-name.mp4");
    run_to_end(request({{"trim_end_seconds", 1.0}}));
    ASSERT_EQ(app->events_named(kEventDone).size(), 1u);
    EXPECT_NEAR(test::ffprobe_duration(dir / "out.mp4"), 1.0, 0.15);
    // A new file took the name: the old one lives on under its other name, unchanged.
    EXPECT_EQ(test::read_file(dir / "old-name.mp4"), kPrevious);
    EXPECT_EQ(fs::status(dir / "out.mp4").permissions() & fs::perms::mask, fs::perms(0640));
    // The log names the temporary file ffmpeg wrote; it is gone now.
    EXPECT_TRUE(eventually([&] { return log_contains("/.out.mavrix-"); }));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    expect_idle();
}

TEST_F(Job, AnOutputThatLinksToAFileReplacesThatFile) {
    fs::create_directory(dir / "archive");
    test::write_file(dir / "archive" / "kept.mkv", "old");
    fs::create_symlink(dir / "archive" / "kept.mkv", dir / "latest.mkv");
    run_to_end(request({{"output_path", (dir / "latest.mkv").string()}, {"trim_end_seconds", 1.0}}));
    ASSERT_EQ(app->events_named(kEventDone).size(), 1u);
    EXPECT_TRUE(fs::is_symlink(dir / "latest.mkv"));
    EXPECT_NEAR(test::ffprobe_duration(dir / "archive" / "kept.mkv"), 1.0, 0.15);
    for (const auto& e : fs::directory_iterator(dir / "archive")) EXPECT_EQ(e.path().filename(), "kept.mkv");
}

}  // namespace
}  // namespace mavrix
