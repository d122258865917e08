// "Velocità" with the real ffmpeg: the steps order the processor time, and the slow codecs at
// their fastest step convert a short clip through the whole engine, in one pass and in two.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "commands/dispatcher.hpp"
#include "convert/planning/encoder_speed.hpp"
#include "convert/planning/pass_command.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

double children_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Grain on the picture, so that the encoder has work to do on every frame.
fs::path grainy_clip() {
    return test::make_media("speed_grain.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3,noise=alls=8:allf=t",
                                                "-c:v", "ffv1"});
}

// The processor time of one pass is the least of three runs: other work on the machine only
// ever adds to it. Each step then takes less than the next one.
TEST(SpeedMatrix, EachStepOfLibx264TakesLessProcessorTimeThanTheNext) {
    const fs::path clip = grainy_clip();
    TempDir dir;
    ConversionJob job = test::sample_job();
    job.ffmpeg_path = test::staged_ffmpeg().string();
    job.input_path = clip.string();
    job.hw = "none";
    std::vector<double> least;
    for (EncoderSpeed speed : {EncoderSpeed::Fastest, EncoderSpeed::Fast, EncoderSpeed::Standard, EncoderSpeed::Small}) {
        job.speed = speed;
        auto command = build_pass_command(job, std::nullopt, false, 1, (dir / "out.mkv").string(), false);
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const double before = children_cpu_seconds();
            auto run = run_captured(command, false, true, std::chrono::minutes(5));
            ASSERT_TRUE(run.ok()) << run.error();
            ASSERT_TRUE(run->status.success()) << run->err;
            best = std::min(best, children_cpu_seconds() - before);
        }
        least.push_back(best);
    }
    for (std::size_t i = 0; i + 1 < least.size(); ++i)
        EXPECT_LT(least[i], least[i + 1]) << encoder_speed_name(static_cast<EncoderSpeed>(i)) << " against "
                                          << encoder_speed_name(static_cast<EncoderSpeed>(i + 1));
}

// At libaom-av1's default a 320x240 second takes minutes on two cores; at "fastest" AV1 goes
// through libsvtav1, or through libaom-av1's own fastest row when two passes are asked for.
TEST(SpeedMatrix, Av1AndVp9AtTheirFastestConvertAShortClip) {
    const fs::path clip = test::make_clip("speed_short", 1.0, "mp4");
    struct Case {
        const char* container;
        const char* vcodec;
        std::optional<int> two_pass_kbps;
        const char* encoder;
        const char* codec_name;
    } cases[] = {
        {"mkv", "av1", std::nullopt, "libsvtav1", "av1"},
        {"mkv", "av1", 300, "libaom-av1", "av1"},
        {"webm", "vp9", std::nullopt, "libvpx-vp9", "vp9"},
        {"webm", "vp9", 300, "libvpx-vp9", "vp9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vcodec) + (c.two_pass_kbps ? " two passes" : " one pass"));
        auto app = std::make_shared<FakeApp>();
        TempDir dir;
        const fs::path out = dir / (std::string("out.") + c.container);
        Json request = test::request_json(clip, out,
                                          {{"container", c.container}, {"vcodec", c.vcodec}, {"acodec", "opus"},
                                           {"speed", "fastest"}});
        if (c.two_pass_kbps) {
            request["video_bitrate_kbps"] = *c.two_pass_kbps;
            request["pass_count"] = 2;
        }
        ASSERT_TRUE(test::expect_outcome(dispatch(app, "start_conversion", Json{{"request", request}})));
        // A deadline for a stuck run, far above what the fastest step needs.
        ASSERT_TRUE(app->wait_for_final(std::chrono::minutes(3)));
        const auto errors = app->events_named(kEventError);
        ASSERT_EQ(app->events_named(kEventDone).size(), 1u) << (errors.empty() ? "" : errors.front().payload.dump());
        EXPECT_EQ(app->events_named(kEventStarted).at(0).payload["encoder"], c.encoder);
        EXPECT_NEAR(test::ffprobe_duration(out), 1.0, 0.15);
        auto shown = test::ffprobe_json(out, {"-select_streams", "v:0", "-show_entries", "stream=codec_name"});
        EXPECT_NE(shown.find(std::string("\"") + c.codec_name + "\""), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace mavrix
