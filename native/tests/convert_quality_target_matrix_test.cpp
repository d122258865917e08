// The quality target with the other software encoders and with a scaled picture: the whole
// output, read back with ffmpeg's ssim filter against the source given the same size, is within
// the tolerance of the target. Real ffmpeg on tiny clips; slower than the plain suite.
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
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

// The luma SSIM of the output against the source passed through the reference chain.
double output_ssim(const fs::path& output, const fs::path& source, const std::string& chain) {
    auto run = run_captured(ProcessCommand{test::staged_ffmpeg().string(),
                                           {"-hide_banner", "-nostats", "-i", output.string(), "-i", source.string(),
                                            "-lavfi", "[1:v:0]" + chain + "[ref];[0:v:0][ref]ssim", "-f", "null", "-"}},
                            false, true);
    EXPECT_TRUE(run.ok());
    auto ssim = run.ok() ? parse_ssim_summary(run->err) : std::nullopt;
    EXPECT_TRUE(ssim) << (run.ok() ? run->err : run.error());
    return ssim.value_or(0);
}

TEST(QualityTargetMatrix, EachEncoderAndAScaledPictureReachTheTarget) {
    const fs::path clip = test::make_media(
        "quality-matrix.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3,noise=alls=3:allf=t", "-c:v", "ffv1"});
    struct Case {
        const char* name;
        test::RequestChanges changes;
        const char* label;
        std::string chain;  // what the source becomes before it is compared
    };
    const Case cases[] = {
        {"hevc", {{"vcodec", "hevc"}}, ": CRF ", "null"},
        {"vp9", {{"vcodec", "vp9"}}, ": CRF ", "null"},
        {"h264 at 120p", {{"max_height", 120}}, ": CRF ", "scale=160:120"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_quality_values();
        auto app = std::make_shared<FakeApp>();
        const fs::path out = dir / "out.mkv";
        Json request = test::request_json(clip, out, {{"container", "mkv"}, {"quality_target", 0.97}});
        for (const auto& [k, v] : c.changes) request[k] = v;
        auto started = dispatch(app, "start_conversion", Json{{"request", request}});
        ASSERT_TRUE(test::expect_outcome(started));
        ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(600)));
        ASSERT_EQ(app->events_named(kEventDone).size(), 1u);
        std::string found;
        for (const auto& e : app->events_named(kEventLog))
            if (e.payload.get<std::string>().starts_with("Qualità obiettivo 0,97")) found = e.payload.get<std::string>();
        EXPECT_NE(found.find(c.label), std::string::npos) << found;
        EXPECT_NEAR(output_ssim(out, clip, c.chain), 0.97, 0.005) << found;
    }
}

}  // namespace
}  // namespace mavrix
