// A job's identity: every event of a job carries its id and its first event names it; a cancel
// names the job it means, stops nothing else, and never waits for the pre-flight's tools.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/dispatcher.hpp"
#include "convert/running/cancel_conversion.hpp"
#include "convert/hardware/hardware_methods.hpp"
#include "convert/running/pass_runner.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

Json request(const fs::path& input, const fs::path& output) {
    return test::request_json(input, output, {{"video_bitrate_kbps", 100}});
}

CommandOutcome start(const std::shared_ptr<FakeApp>& app, const Json& req) {
    return dispatch(app, "start_conversion", Json{{"request", req}});
}

TEST(JobId, EveryEventOfAJobCarriesItsIdAndTheFirstNamesIt) {
    TempDir dir;
    auto clip = test::make_clip("jobid", 0.4, "mp4", {}, "64x64");
    auto app = std::make_shared<FakeApp>();
    std::vector<std::uint64_t> ids;
    for (const char* name : {"a.mp4", "b.mp4"}) {
        const std::size_t before = app->events().size();
        auto out = start(app, request(clip, dir / name));
        ASSERT_TRUE(test::expect_outcome(out));
        // The answer keeps its shape for callers that ignore it.
        EXPECT_EQ(out.value, nullptr);
        ASSERT_TRUE(test::eventually([&] {
            for (std::size_t i = before; i < app->events().size(); ++i)
                if (app->events()[i].name == kEventDone || app->events()[i].name == kEventError) return true;
            return false;
        }));
        auto events = app->events();
        const auto& first = events[before];
        ASSERT_EQ(first.name, kEventStarted);
        ASSERT_TRUE(first.job_id.has_value());
        EXPECT_EQ(first.payload["job_id"], *first.job_id);
        EXPECT_EQ(first.payload["output_path"], (dir / name).string());
        EXPECT_EQ(first.payload["encoder"], "libx264");
        EXPECT_EQ(first.payload["notice"], nullptr);
        // Trailing log lines of the job may still come: every line of it carries the id too.
        for (std::size_t i = before; i < events.size(); ++i)
            EXPECT_EQ(events[i].job_id, first.job_id) << events[i].name << " " << events[i].payload.dump();
        EXPECT_EQ(app->events_named(kEventDone).size(), ids.size() + 1);
        ids.push_back(*first.job_id);
    }
    EXPECT_LT(ids[0], ids[1]);
    // Once the job has ended, its id names nothing.
    EXPECT_EQ(app->state().child.lock()->job_id, 0u);
}

// A cancel with an id acts only on that job; one that came after its job ended says so in the
// log and answers that nothing was cancelled.
TEST(JobId, ACancelNamesItsJob) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> living;  // the job that lives, if any
        Json args;
        Json answer;
        bool marked;                   // the living job is told to stop
        std::optional<std::string> log;
    };
    const std::vector<Case> cases = {
        {"no id, nothing runs", std::nullopt, Json::object(), nullptr, false, std::nullopt},
        {"no id, a job lives", 4, Json::object(), nullptr, true, std::nullopt},
        {"its own id", 4, Json{{"job_id", 4}}, Json{{"job_id", 4}, {"cancelled", true}}, true, std::nullopt},
        {"an ended job, another lives", 4, Json{{"job_id", 3}}, Json{{"job_id", 3}, {"cancelled", false}}, false,
         "Annullamento ignorato: la conversione 3 è già terminata"},
        {"an ended job, nothing runs", std::nullopt, Json{{"job_id", 9}}, Json{{"job_id", 9}, {"cancelled", false}},
         false, "Annullamento ignorato: la conversione 9 è già terminata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
        if (c.living) {
            auto slot = app->state().child.lock();
            slot->job_active = true;
            slot->job_id = *c.living;
            slot->last_job_id = *c.living;
        }
        auto out = dispatch(app, "cancel_conversion", c.args);
        ASSERT_TRUE(test::expect_outcome(out));
        EXPECT_EQ(out.value, c.answer);
        EXPECT_EQ(app->state().child.lock()->cancel_requested, c.marked);
        auto logs = app->events_named(kEventLog);
        if (c.log) {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].payload, *c.log);
            EXPECT_EQ(logs[0].job_id, c.args["job_id"].get<std::uint64_t>());
        } else {
            EXPECT_TRUE(logs.empty());
        }
    }
}

TEST(JobId, AnIdThatIsNoWholeNumberAboveZeroIsAnArgumentFailure) {
    auto app = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    for (const Json& id : {Json("3"), Json(0), Json(-2), Json(1.5), Json(nullptr)}) {
        auto out = dispatch(app, "cancel_conversion", Json{{"job_id", id}});
        ASSERT_EQ(out.kind, CommandOutcome::Kind::Failure) << id.dump();
        EXPECT_NE(out.failure.find("\"job_id\""), std::string::npos) << out.failure;
        EXPECT_NE(out.failure.find("cancel_conversion"), std::string::npos) << out.failure;
    }
}

// The pre-flight runs its tools without holding the child slot: a cancel meanwhile is answered
// at once, and the job it marked stops before its first pass.
TEST(JobId, ACancelIsAnsweredWhileThePreflightWaitsForItsTools) {
    TempDir dir;
    auto clip = test::make_clip("jobid_wait", 0.4, "mp4", {}, "64x64");
    const fs::path go = dir / "go";
    // ffmpeg that does not answer until the test lets it.
    test::write_script(dir / "ffmpeg" / "ffmpeg", "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\nexec '" +
                                                      test::staged_ffmpeg().string() + "' \"$@\"");
    fs::create_symlink(test::staged_ffprobe(), dir / "ffmpeg" / "ffprobe");
    auto app = std::make_shared<FakeApp>(std::nullopt, dir.path());

    std::atomic<bool> answered{false};
    CommandOutcome started;
    std::thread starter([&] {
        started = start(app, request(clip, dir / "out.mp4"));
        answered = true;
    });
    ASSERT_TRUE(test::eventually([&] { return app->state().child.lock()->job_active; }));
    auto cancelled = dispatch(app, "cancel_conversion", Json::object());
    ASSERT_TRUE(test::expect_outcome(cancelled));
    EXPECT_FALSE(answered.load()) << "the cancel waited for the start";
    test::write_file(go, "");
    starter.join();
    ASSERT_TRUE(test::expect_outcome(started));
    ASSERT_TRUE(app->wait_for_final());
    auto errors = app->events_named(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload, kCancelledText);
    EXPECT_TRUE(app->events_named(kEventProgress).empty());
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

// A refused start gives its place back: the next one runs.
TEST(JobId, ARefusedStartLeavesNoJobBehind) {
    TempDir dir;
    auto app = std::make_shared<FakeApp>();
    Json req = request(dir / "in.mp4", dir / "in.mp4");
    auto out = start(app, req);
    ASSERT_EQ(out.kind, CommandOutcome::Kind::Failure);
    auto slot = app->state().child.lock();
    EXPECT_FALSE(slot->job_active);
    EXPECT_EQ(slot->job_id, 0u);
}

TEST(JobId, AFallbackFromTheChosenMethodNamesTheEncoderThatRuns) {
    struct Case {
        const char* hw;
        const char* encoder;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases = {
        {"nvenc", "libx264", "NVIDIA non disponibile: uso libx264"},
        {"qsv", "libx265", "Intel Quick Sync non disponibile: uso libx265"},
        {"amf", "libvpx-vp9", "AMD non disponibile: uso libvpx-vp9"},
        {"nvenc", "h264_nvenc", std::nullopt},
        {"qsv", "hevc_qsv", std::nullopt},
        {"auto", "libx264", std::nullopt},
        {"none", "libx264", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fallback_notice(c.hw, c.encoder), c.notice) << c.hw << " " << c.encoder;
}

}  // namespace
}  // namespace mavrix
