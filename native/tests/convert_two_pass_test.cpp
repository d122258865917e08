// Two passes are real two passes: for every two-pass encoder, the product's own pass
// commands run with the real ffmpeg; the first pass leaves statistics and the second
// reads them (without them it fails).
#include <gtest/gtest.h>

#include "convert/planning/encoders.hpp"
#include "convert/planning/pass_command.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

struct PassRun {
    bool ok = false;
    std::string err;
};

PassRun run(const ProcessCommand& command) {
    auto r = run_captured(command, false, true);
    if (!r) return {false, r.error()};
    return {r->status.success(), r->err};
}

class TwoPasses : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        clip_ = new fs::path(test::make_clip("two-pass", 1.0, "mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"},
                                             "64x64"));
    }
    static void TearDownTestSuite() { delete clip_; }
    static fs::path* clip_;

    TempDir work;
    // A folder name with every character the x265 parameter syntax would otherwise split on.
    fs::path folder = work / "odd: name='x' \\ y,z";
    std::string log = (folder / "vexo_passlog_1").string();

    ConversionJob job() const {
        ConversionJob j;
        j.ffmpeg_path = test::staged_ffmpeg().string();
        j.input_path = clip_->string();
        j.hw = "none";
        j.encoder = GetParam();
        j.acodec = "aac";
        j.video_bitrate_kbps = 100;
        j.pass_count = 2;
        j.duration_seconds = 1.0;
        return j;
    }
    ProcessCommand first() const { return build_pass_command(job(), log, true, 1, kDiscardTarget, true); }
    ProcessCommand second(const fs::path& out) const { return build_pass_command(job(), log, true, 2, out.string(), false); }

    // The file the first pass writes its statistics to.
    fs::path statistics() const {
        return two_pass_mode(GetParam()) == TwoPass::X265Params ? fs::path(log) : fs::path(log + "-0.log");
    }
};

fs::path* TwoPasses::clip_ = nullptr;

TEST_P(TwoPasses, TheFirstPassWritesStatisticsTheSecondReadsThem) {
    ASSERT_TRUE(is_two_pass_capable(GetParam()));
    fs::create_directories(folder);
    auto pass1 = run(first());
    ASSERT_TRUE(pass1.ok) << pass1.err;
    ASSERT_TRUE(fs::exists(statistics())) << statistics();
    EXPECT_GT(fs::file_size(statistics()), 0u);

    // With the statistics: a real second pass into the output.
    auto pass2 = run(second(work / "out.mkv"));
    ASSERT_TRUE(pass2.ok) << pass2.err;
    EXPECT_NEAR(test::ffprobe_duration(work / "out.mkv"), 1.0, 0.15);

    // Without them the second pass cannot run: it does read them.
    const fs::path aside = work / "aside";
    fs::rename(folder, aside);
    fs::create_directories(folder);
    auto without = run(second(work / "without.mkv"));
    EXPECT_FALSE(without.ok) << GetParam() << " ran its second pass without statistics";
}

INSTANTIATE_TEST_SUITE_P(Encoders, TwoPasses, ::testing::Values("libx264", "libx265", "libvpx-vp9", "libaom-av1"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Why libx265 takes its own parameters: ffmpeg 5.1's wrapper ignores "-pass", so a first
// pass given ffmpeg's options leaves no statistics to read.
TEST(X265, IgnoresFfmpegsPassOptions) {
    TempDir work;
    const fs::path clip = test::make_clip("x265-pass", 1.0, "mp4", {"-c:v", "libx264", "-preset", "ultrafast"}, "64x64");
    const std::string log = (work / "log").string();
    auto first = run(ProcessCommand{test::staged_ffmpeg().string(),
                                    {"-y", "-hide_banner", "-i", clip.string(), "-c:v", "libx265", "-b:v", "100k", "-an",
                                     "-pass", "1", "-passlogfile", log, "-f", "null", "/dev/null"}});
    ASSERT_TRUE(first.ok) << first.err;
    std::error_code ec;
    EXPECT_EQ(fs::exists(log + "-0.log") ? fs::file_size(log + "-0.log", ec) : 0u, 0u);
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace mavrix
