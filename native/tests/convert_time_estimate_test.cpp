// The time a conversion will take: where the trial reads, the extrapolation from its progress,
// and the command with the real ffmpeg on a tiny clip.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "commands/dispatcher.hpp"
#include "convert/planning/time_estimate.hpp"
#include "convert/running/estimate_time.hpp"
#include "convert/running/output_checks.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

TEST(TimeEstimate, TrialWindowFromTheRangeStartOrALittleWayIn) {
    const double nan = std::nan("");
    struct Case {
        double start, range;
        TrialWindow window;  // start, span, covers
    } cases[] = {
        {0.0, 10.0, {0.0, 10.0, true}},
        {5.0, 60.0, {5.0, 60.0, true}},     // a short range is timed whole when the trial can
        {0.0, 100.0, {30.0, 70.0, false}},  // a film: past its titles
        {10.0, 200.0, {70.0, 140.0, false}},
        {nan, 10.0, {0.0, 10.0, true}},
        {0.0, 0.0, {0.0, 0.0, false}},
    };
    for (const auto& c : cases) {
        const TrialWindow w = trial_window(c.start, c.range);
        EXPECT_DOUBLE_EQ(w.start_seconds, c.window.start_seconds) << c.start << " " << c.range;
        EXPECT_DOUBLE_EQ(w.span_seconds, c.window.span_seconds) << c.start << " " << c.range;
        EXPECT_EQ(w.covers_range, c.window.covers_range) << c.start << " " << c.range;
    }
}

TEST(TimeEstimate, ExtrapolatesThePaceToTheRangeAndThePasses) {
    const TrialWindow stretch{30.0, 70.0, false};
    const TrialWindow whole{0.0, 10.0, true};
    using O = std::optional<double>;
    struct Case {
        const char* what;
        TrialRun run;
        TrialWindow window;
        double range;
        unsigned passes;
        O seconds;
    } cases[] = {
        {"whole range timed", {{{0.5, 2.0}, {1.4, 10.0}}, true, 1.5}, whole, 10.0, 1, 1.5},
        {"whole range, two passes", {{{0.5, 2.0}, {1.4, 10.0}}, true, 1.5}, whole, 10.0, 2, 3.0},
        // 4 s of output a second after the first output at 1.0 s; 0.5 s unexplained.
        {"steady pace", {{{0.5, 0.0}, {1.0, 2.0}, {2.0, 6.0}}, false, 2.3}, stretch, 100.0, 1, 0.5 + 25.0},
        {"steady pace, two passes", {{{0.5, 0.0}, {1.0, 2.0}, {2.0, 6.0}}, false, 2.3}, stretch, 100.0, 2, 51.0},
        // Stopped at the deadline although the stretch was the whole range.
        {"cut off", {{{1.0, 2.0}, {2.0, 6.0}}, false, 2.3}, whole, 10.0, 1, 0.5 + 2.5},
        // A stretch that ended early still gives only its pace.
        {"stretch finished", {{{1.0, 2.0}, {2.0, 6.0}}, true, 2.1}, stretch, 100.0, 1, 25.5},
        {"faster than its start shows: no negative start-up", {{{0.5, 1.0}, {1.5, 2.0}}, false, 2.0}, stretch, 10.0, 1, 10.0},
        {"one record tells no pace", {{{0.0, 0.0}, {1.0, 2.0}}, false, 2.3}, stretch, 10.0, 1, {}},
        {"two records too close", {{{1.0, 2.0}, {1.1, 2.2}}, false, 2.3}, stretch, 11.0, 1, {}},
        {"no output before the deadline", {{{0.5, 0.0}, {1.0, 0.0}, {2.0, 0.0}}, false, 2.3}, stretch, 100.0, 1, {}},
        {"no record at all", {{}, false, 2.3}, stretch, 100.0, 1, {}},
        {"no range", {{{1.0, 2.0}, {2.0, 6.0}}, false, 2.3}, stretch, 0.0, 1, {}},
    };
    for (const auto& c : cases) {
        const O got = extrapolate_seconds(c.run, c.window, c.range, c.passes);
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.what;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.what;
        }
    }
}

TEST(TimeEstimate, TheLeastTimeFromTheFramesTakenInWhenNothingCameOut) {
    using O = std::optional<double>;
    struct Case {
        const char* what;
        TrialRun run;
        O frame_rate;
        unsigned passes;
        O seconds;
    } cases[] = {
        // 20 frames a second taken in; 100 s at 25 fps is 2500 frames.
        {"steady intake", {{{0.5, 0.0, 10.0}, {1.0, 0.0, 20.0}, {2.0, 0.0, 40.0}}, false, 2.3}, 25.0, 1, 125.0},
        {"two passes", {{{0.5, 0.0, 10.0}, {1.0, 0.0, 20.0}, {2.0, 0.0, 40.0}}, false, 2.3}, 25.0, 2, 250.0},
        {"one record: its time includes the start", {{{2.0, 0.0, 10.0}}, false, 2.3}, 25.0, 1, {}},
        {"no frame taken", {{{1.0, 0.0, 0.0}, {2.0, 0.0, 0.0}}, false, 2.3}, 25.0, 1, {}},
        {"no frame rate", {{{1.0, 0.0, 20.0}, {2.0, 0.0, 40.0}}, false, 2.3}, {}, 1, {}},
    };
    for (const auto& c : cases) {
        const O got = least_seconds(c.run, 100.0, c.frame_rate, c.passes);
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.what;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.what;
        }
    }
}

class EstimateCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip_ = new fs::path(test::make_clip("estimate", 1.0, "mp4", {}, "64x48")); }
    static void TearDownTestSuite() { delete clip_; }
    static fs::path* clip_;

    std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
    test::TempDir dir;

    CommandOutcome estimate(const Json& request) { return dispatch(app, "estimate_time", Json{{"request", request}}); }
};
fs::path* EstimateCommand::clip_ = nullptr;

TEST_F(EstimateCommand, AnswersAPositiveTimeWritesNothingAndRemembersIt) {
    // Every codec through its own encoder; the output's name may be left empty in the form.
    for (const char* vcodec : {"h264", "vp9"}) {
        const bool webm = std::string(vcodec) == "vp9";
        const std::string container = webm ? "webm" : "mp4";
        const test::RequestChanges changes = {{"vcodec", vcodec}, {"container", container}, {"acodec", webm ? "opus" : "copy"}, {"video_bitrate_kbps", nullptr}};
        const fs::path output = dir / ("out." + container);
        auto first = estimate(test::request_json(*clip_, output, changes));
        ASSERT_TRUE(test::expect_outcome(first)) << vcodec;
        ASSERT_TRUE(first.value["seconds"].is_number()) << first.value.dump();
        EXPECT_GT(first.value["seconds"].get<double>(), 0.0) << vcodec;
        EXPECT_TRUE(first.value["basis"] == "whole" || first.value["basis"] == "trial" || first.value["basis"] == "frames") << first.value.dump();
        EXPECT_EQ(first.value["cached"], false);
        EXPECT_FALSE(fs::exists(output)) << vcodec;

        // The same file and request again (another output name changes nothing): no trial.
        auto again = estimate(test::request_json(*clip_, "", changes));
        ASSERT_TRUE(test::expect_outcome(again)) << vcodec;
        EXPECT_EQ(again.value["cached"], true);
        EXPECT_EQ(again.value["seconds"], first.value["seconds"]);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(test::no_children_left());
    // Nothing of a conversion's: no event, and the slot stays free for one.
    EXPECT_TRUE(app->events().empty());
}

TEST_F(EstimateCommand, RefusesABadRequestWithItsOwnText) {
    struct Case {
        const char* what;
        Json request;
        const char* failure;  // the start of the text
    } cases[] = {
        {"output is the input", test::request_json(*clip_, *clip_), kSameFileText},
        {"a member missing", Json{{"input_path", clip_->string()}}, "argomento \"request\" non valido per il comando estimate_time"},
        {"no such file", test::request_json(dir / "missing.mp4", dir / "out.mp4"), ""},
    };
    for (const auto& c : cases) {
        auto out = estimate(c.request);
        ASSERT_TRUE(test::expect_outcome(out, CommandOutcome::Kind::Failure)) << c.what;
        EXPECT_EQ(out.failure.rfind(c.failure, 0), 0u) << c.what << ": " << out.failure;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace mavrix
