// The quality target: the request's member and its refusals, each encoder's quality value, the
// search over sample SSIMs, the log line, and with the real ffmpeg a calm and a busy clip whose
// whole output reaches the target, read back with ffmpeg's ssim filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "commands/dispatcher.hpp"
#include "convert/planning/encoders.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/planning/quality_target.hpp"
#include "convert/running/quality_search.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

// Decoding and writing must be inverses here: what to_json writes decodes to an equal request.
// Null counts as absent, so the member is not written back as null.
TEST(QualityTarget, TheRequestTakesItByNameAndWritesItOnlyWhenPresent) {
    Json j = test::request_json({{"quality_target", 0.98}});
    auto r = decode_convert_request(j);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->quality_target, 0.98);
    EXPECT_EQ(to_json(*r)["quality_target"], 0.98);
    EXPECT_EQ(decode_convert_request(to_json(*r)).value(), *r);
    EXPECT_TRUE(is_convert_request_member("quality_target"));

    auto plain = decode_convert_request(test::request_json({{"quality_target", nullptr}}));
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->quality_target);
    EXPECT_FALSE(to_json(*plain).contains("quality_target"));

    auto text = decode_convert_request(test::request_json({{"quality_target", "0.98"}}));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), "campo \"quality_target\": atteso numero o null, ricevuto testo");
}

TEST(QualityTarget, RefusalsNameTheirPair) {
    struct Case {
        test::RequestChanges changes;
        const char* refusal;  // nullptr: accepted
    };
    // Both ends of the range 0.80 to 0.999 are accepted, so 0.79 and 0.9995 fall just outside, and
    // 98 is not read as a percentage. A pass count of 1 and a cbr rate control may stand beside
    // the target; a bitrate, a second pass or a size may not.
    const Case cases[] = {
        {{{"quality_target", 0.80}}, nullptr},
        {{{"quality_target", 0.999}}, nullptr},
        {{{"quality_target", 0.98}, {"pass_count", 1}, {"rate_control", "cbr"}}, nullptr},
        {{{"quality_target", 0.79}}, kQualityTargetInvalidText},
        {{{"quality_target", 0.9995}}, kQualityTargetInvalidText},
        {{{"quality_target", 98}}, kQualityTargetInvalidText},
        {{{"quality_target", 0.98}, {"video_bitrate_kbps", 2500}}, kQualityTargetWithBitrateText},
        {{{"quality_target", 0.98}, {"pass_count", 2}}, kQualityTargetWithTwoPassText},
        {{{"quality_target", 0.98}, {"target_size_mb", 25}}, kQualityTargetWithSizeText},
    };
    for (const auto& c : cases) {
        auto checked = check_quality_target(test::sample_request(c.changes));
        // error() is read only when the check failed. If a request that should be refused passes,
        // the empty text is compared with the refusal and the test fails.
        if (!c.refusal) EXPECT_TRUE(checked.ok()) << checked.error();
        else EXPECT_EQ(checked.ok() ? "" : checked.error(), c.refusal);
    }
}

// Every encoder of the table has its quality value, starting where its default arguments are,
// and replacing only the value (a preset before it stays).
TEST(QualityTarget, EveryEncoderHasItsQualityValue) {
    struct Case {
        const char* encoder;
        const char* label;
        std::vector<std::string> args_at_30;
    };
    // The AMF rows carry the value three times, so a replacement that stopped at the first option
    // would fail there. In the libvpx-vp9 row the "-b:v 0" must survive in front of the value.
    const Case cases[] = {
        {"libx264", "CRF", {"-preset", "medium", "-crf", "30"}},
        {"libx265", "CRF", {"-preset", "medium", "-crf", "30"}},
        {"libvpx-vp9", "CRF", {"-b:v", "0", "-crf", "30"}},
        {"libaom-av1", "CRF", {"-crf", "30"}},
        {"libsvtav1", "CRF", {"-crf", "30"}},
        {"h264_nvenc", "CQ", {"-preset", "p5", "-cq", "30"}},
        {"hevc_nvenc", "CQ", {"-preset", "p5", "-cq", "30"}},
        {"h264_qsv", "QP", {"-preset", "medium", "-global_quality", "30"}},
        {"hevc_qsv", "QP", {"-preset", "medium", "-global_quality", "30"}},
        {"h264_amf", "QP", {"-quality", "quality", "-qp_i", "30", "-qp_p", "30", "-qp_b", "30"}},
        {"hevc_amf", "QP", {"-quality", "quality", "-qp_i", "30", "-qp_p", "30", "-qp_b", "30"}},
    };
    // Ties the list to the encoder table: an encoder added there without a row here fails at once.
    ASSERT_EQ(std::size(cases), encoder_table().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder);
        const QualityKnob* knob = find_quality_knob(c.encoder);
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(knob->label, c.label);
        const auto defaults = default_quality_args(c.encoder);
        // Putting in the start value must give the default arguments back unchanged, which holds
        // only while knob->start equals the value written in the defaults. A change to one needs
        // the other.
        EXPECT_EQ(with_quality_value(defaults, *knob, knob->start), defaults);
        EXPECT_EQ(with_quality_value(defaults, *knob, 30), c.args_at_30);
        EXPECT_LE(knob->min, knob->start);
        EXPECT_LE(knob->start, knob->max);
    }

    // The pass: the value found in place of the default one; without it, today's arguments.
    ConversionJob job = test::sample_job();
    const auto plain = build_pass_command(job, std::nullopt, false, 1, "OUT", false).args;
    job.quality_target = 0.98;
    // The target alone leaves the command as it was; only quality_value changes it.
    EXPECT_EQ(build_pass_command(job, std::nullopt, false, 1, "OUT", false).args, plain);
    job.quality_value = 27;
    auto found = build_pass_command(job, std::nullopt, false, 1, "OUT", false).args;
    auto crf = std::find(found.begin(), found.end(), "-crf");
    ASSERT_NE(crf, found.end());
    EXPECT_EQ(*(crf + 1), "27");
    *(crf + 1) = "22";
    // With 22 put back the lists match again, so the value was the only argument that differed and
    // 22 is the sample job's default.
    EXPECT_EQ(found, plain);
}

// The search on modelled pictures: each curve gives the SSIM of a value; the search must end on
// the largest value that reaches the target within its trials, or one that reaches it closely.
TEST(QualityTarget, TheSearchFindsTheLargestValueThatReachesTheTarget) {
    const QualityKnob& x264 = *find_quality_knob("libx264");
    const QualityKnob& vp9 = *find_quality_knob("libvpx-vp9");
    // The loss, 1 - SSIM, grows exponentially with the value. For "calm 0.98" it is exp(-9.5 +
    // 0.2q): 0.0166 at 27 and 0.0202 at 28, so 27 is the largest value that keeps it within 0.02.
    auto model = [](double offset, double slope) {
        return [=](int q) { return 1.0 - std::exp(offset + slope * q); };
    };
    struct Case {
        const char* name;
        const QualityKnob* knob;
        std::function<double(int)> ssim;
        double target;
    };
    const Case cases[] = {
        {"calm 0.98", &x264, model(-9.5, 0.2), 0.98},
        {"calm 0.99", &x264, model(-9.5, 0.2), 0.99},
        {"calm 0.94", &x264, model(-9.5, 0.2), 0.94},
        {"busy 0.96", &x264, model(-4.9, 0.09), 0.96},
        {"busy 0.94", &x264, model(-4.9, 0.09), 0.94},
        {"steep 0.96", &x264, model(-12.0, 0.35), 0.96},
        {"vp9 0.97", &vp9, model(-7.0, 0.1), 0.97},
        // Bent: flat at first, then falling fast.
        {"bent 0.97", &x264, [](int q) { return 1.0 - 0.004 * std::exp(q > 25 ? 0.25 * (q - 25) : 0.02 * q); }, 0.97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected answer comes from trying every value of the range. Keeping the last one
        // that passes gives the largest, even where a curve does not fall at each step, as the
        // bent one between 25 and 26.
        int best = c.knob->min;
        for (int q = c.knob->min; q <= c.knob->max; ++q)
            if (c.ssim(q) >= c.target) best = q;
        std::vector<QualityTrial> trials;
        // Each call is given all the trials so far, so a result must be added before the next
        // call. No value means the search is over.
        while (auto next = next_quality_value(*c.knob, c.target, trials)) {
            ASSERT_GE(*next, c.knob->min);
            ASSERT_LE(*next, c.knob->max);
            trials.push_back({*next, c.ssim(*next)});
        }
        EXPECT_LE(trials.size(), kMaxQualityTrials);
        EXPECT_EQ(trials.front().value, c.knob->start);
        auto chosen = chosen_trial(c.target, trials);
        ASSERT_TRUE(chosen);
        // The best value, or one that reaches the target by less than 0.002.
        if (chosen->value != best) {
            // For "calm 0.98" a choice of 26 would give 0.9864, which is 0.0064 above the target
            // and too far, so only 27 passes.
            EXPECT_LE(chosen->ssim - c.target, 0.002) << chosen->value << " " << best;
        }
        EXPECT_GE(chosen->ssim, c.target);
    }

    // The ends of the range: a target every value reaches ends at the largest, one none
    // reaches at the best picture tried.
    std::vector<QualityTrial> easy;
    while (auto next = next_quality_value(x264, 0.80, easy)) easy.push_back({*next, 0.999});
    EXPECT_EQ(chosen_trial(0.80, easy)->value, 51);
    std::vector<QualityTrial> hard;
    while (auto next = next_quality_value(x264, 0.999, hard)) hard.push_back({*next, 0.5 - 0.001 * *next});
    EXPECT_LE(hard.size(), kMaxQualityTrials);
    // The modelled SSIM falls by 0.001 per step, so the smallest value tried is also the best
    // picture. The test asks for that one rather than for the minimum of the range.
    EXPECT_EQ(chosen_trial(0.999, hard)->value, std::min_element(hard.begin(), hard.end(), [](auto a, auto b) {
                                                    return a.value < b.value;
                                                })->value);
}

TEST(QualityTarget, SamplesAndTexts) {
    struct SampleCase {
        std::optional<double> seconds;
        std::size_t count;
    };
    for (const auto& c : {SampleCase{std::nullopt, 1}, SampleCase{3, 1}, SampleCase{10, 2}, SampleCase{30, 3},
                          SampleCase{600, 4}}) {
        const SamplePlan plan = plan_samples(c.seconds);
        ASSERT_EQ(plan.starts.size(), c.count);
        EXPECT_GT(plan.seconds, 0);
        if (!c.seconds) continue;
        // Inside the segment, in order, without overlapping, a small share of it.
        EXPECT_LE(plan.starts.back() + plan.seconds, *c.seconds + 1e-9);
        for (std::size_t i = 1; i < plan.starts.size(); ++i) EXPECT_GE(plan.starts[i], plan.starts[i - 1] + plan.seconds);
        // The samples together may take 12 percent of the length, or 1 s if that is more: 1 s for
        // a 3 s clip, 3.6 s for 30 s. At 600 s the share would be 72 s, and the cap of 8 s below
        // limits four samples to 2 s each.
        EXPECT_LE(plan.seconds * plan.starts.size(), std::max(1.0, 0.12 * *c.seconds) + 1e-9);
        EXPECT_LE(plan.seconds * plan.starts.size(), 8.0);
    }

    // Numbers use a decimal comma. The target shows at least two decimals (0.9 gives 0,90, while
    // 0.999 keeps its third), the SSIM three, and "campione" is singular for one sample.
    EXPECT_EQ(quality_found_text(0.98, "CRF", 24, 0.9812, 4), "Qualità obiettivo 0,98: CRF 24, SSIM stimato 0,981 su 4 campioni");
    EXPECT_EQ(quality_found_text(0.999, "CQ", 12, 0.99949, 1), "Qualità obiettivo 0,999: CQ 12, SSIM stimato 0,999 su 1 campione");
    EXPECT_EQ(quality_found_text(0.9, "QP", 30, 0.9, 3), "Qualità obiettivo 0,90: QP 30, SSIM stimato 0,900 su 3 campioni");

    const std::string summary =
        "[Parsed_ssim_0 @ 0x55] SSIM Y:0.981234 (17.2) U:0.990000 (20.0) V:0.991000 (20.4) All:0.984000 (18.0)\n";
    // The luma figure after "Y:" is wanted, not the "All:" one. Output without a summary and a
    // value of nan both give nothing.
    EXPECT_EQ(parse_ssim_summary(summary), 0.981234);
    EXPECT_EQ(parse_ssim_summary("frame=  10 fps=0.0\n"), std::nullopt);
    EXPECT_EQ(parse_ssim_summary("SSIM Y:nan"), std::nullopt);
}

// The whole output's luma SSIM against the source, as the search measures it.
double output_ssim(const fs::path& output, const fs::path& source) {
    // The output is the first input and the source the second; both go to the ssim filter, and the
    // null muxer discards the result. The figure is read from run->err, since ffmpeg logs its
    // summary on standard error.
    auto run = run_captured(ProcessCommand{test::staged_ffmpeg().string(),
                                           {"-hide_banner", "-nostats", "-i", output.string(), "-i", source.string(),
                                            "-lavfi", "[0:v:0][1:v:0]ssim", "-f", "null", "-"}},
                            false, true);
    EXPECT_TRUE(run.ok());
    auto ssim = run.ok() ? parse_ssim_summary(run->err) : std::nullopt;
    EXPECT_TRUE(ssim) << (run.ok() ? run->err : run.error());
    // A failed run or unreadable summary returns 0, far from any target used here, so the caller's
    // comparison fails as well. The checks above are EXPECTs because ASSERT needs a function
    // returning void.
    return ssim.value_or(0);
}

// Runs conversions through the dispatcher and reads the outcome from the events the app recorded.
// A test that converts more than once replaces app before each run, so the log and done events
// belong to that run alone.
class QualityRun : public ::testing::Test {
protected:
    // Found values outlive a single conversion within the process, so they are cleared before each
    // test; otherwise a value from one test could spare another its search.
    void SetUp() override { forget_quality_values(); }
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    TempDir dir;

    CommandOutcome start(const Json& req) { return dispatch(app, "start_conversion", Json{{"request", req}}); }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        for (const auto& e : app->events_named(kEventLog)) out.push_back(e.payload.get<std::string>());
        return out;
    }
    std::optional<std::string> found_line() const {
        for (const auto& line : log_lines())
            if (line.starts_with("Qualità obiettivo 0,")) return line;
        return std::nullopt;
    }
};

// A calm picture (test pattern) and a busy one (fractal with grain), lossless sources.
fs::path calm_clip() {
    // ffv1 is lossless, so the SSIM measured later reflects the conversion and not the clip's own
    // compression.
    return test::make_media("quality-calm.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "ffv1"});
}
fs::path busy_clip() {
    // The fractal source is given no duration, so -t 4 ends the clip.
    return test::make_media("quality-busy.mkv", {"-f", "lavfi", "-i", "mandelbrot=s=320x240:r=25,noise=alls=6:allf=t",
                                                 "-t", "4", "-c:v", "ffv1"});
}

TEST_F(QualityRun, CalmAndBusyClipsReachTheirTargets) {
    struct Case {
        const char* name;
        fs::path clip;
        double target;
    };
    const Case cases[] = {{"calm", calm_clip(), 0.98}, {"busy", busy_clip(), 0.95}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app = std::make_shared<FakeApp>();
        const fs::path out = dir / (std::string(c.name) + ".mkv");
        auto started = start(test::request_json(c.clip, out,
                                                {{"container", "mkv"}, {"acodec", "aac"}, {"quality_target", c.target}}));
        ASSERT_TRUE(test::expect_outcome(started));
        // A started outcome does not mean a finished job; the events and the output file are read
        // only after the final event has arrived.
        ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(300)));
        ASSERT_EQ(app->events_named(kEventDone).size(), 1u);
        auto line = found_line();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->find(": CRF ") != std::string::npos && line->ends_with(" su 1 campione")) << *line;
        // The log line gives an estimate from one sample, while this measures the whole output.
        // For the calm clip the result must lie between 0.975 and 0.985.
        EXPECT_NEAR(output_ssim(out, c.clip), c.target, 0.005) << *line;
    }
}

TEST_F(QualityRun, TheValueFoundIsKeptForTheSameFileAndSetting) {
    const fs::path clip = calm_clip();
    auto run = [&](const fs::path& out) {
        app = std::make_shared<FakeApp>();
        ASSERT_TRUE(test::expect_outcome(start(test::request_json(clip, out, {{"container", "mkv"}, {"quality_target", 0.97}}))));
        ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(300)));
        ASSERT_EQ(app->events_named(kEventDone).size(), 1u);
    };
    run(dir / "a.mkv");
    // Copied before the second run replaces app and its log with it.
    const auto first = found_line();
    // The search told each of its steps.
    const auto lines = log_lines();
    EXPECT_GE(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Ricerca della qualità, prova "); }), 1);
    run(dir / "b.mkv");
    // The second run writes to another file yet must report the same line, so the kept value does
    // not depend on the output path.
    EXPECT_EQ(found_line(), first);
    for (const auto& line : log_lines()) EXPECT_FALSE(line.starts_with("Ricerca")) << line;
}

TEST_F(QualityRun, EachRefusalComesBeforeEncodingAndLeavesNoFile) {
    const fs::path clip = calm_clip();
    const fs::path out = dir / "out.mkv";
    struct Case {
        test::RequestChanges changes;
        const char* refusal;
    };
    // The third row breaks two rules at once and fixes their order: the bitrate refusal comes
    // before the two-pass one.
    const Case cases[] = {
        {{{"quality_target", 0.5}}, kQualityTargetInvalidText},
        {{{"quality_target", 0.98}, {"video_bitrate_kbps", 800}}, kQualityTargetWithBitrateText},
        {{{"quality_target", 0.98}, {"pass_count", 2}, {"video_bitrate_kbps", 800}}, kQualityTargetWithBitrateText},
        {{{"quality_target", 0.98}, {"pass_count", 2}}, kQualityTargetWithTwoPassText},
        {{{"quality_target", 0.98}, {"target_size_mb", 1}}, kQualityTargetWithSizeText},
    };
    for (const auto& c : cases) {
        Json request = test::request_json(clip, out, {{"container", "mkv"}});
        for (const auto& [k, v] : c.changes) request[k] = v;
        auto refused = start(request);
        EXPECT_EQ(refused.failure, c.refusal) << request.dump();
        // dir and app are shared by all the rows, so a file or event left by an earlier row would
        // show up here too.
        EXPECT_TRUE(fs::is_empty(dir.path()));
        EXPECT_TRUE(app->events().empty());
    }
}

}  // namespace
}  // namespace mavrix
