// The last pass runs once more when its result is larger than the target size: the first
// result waits in its own temporary file until the second is known to fit; a result that
// still does not fit is never kept; a cancel or a quit during the second run leaves neither
// file behind. Real ffmpeg on a small noisy clip (noise fills whatever rate it is given).
#include <gtest/gtest.h>

#include <thread>

#include "convert/running/cancel_conversion.hpp"
#include "convert/running/job.hpp"
#include "convert/planning/target_size.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;
using test::eventually;
using namespace std::chrono_literals;

// Picture and sound noise; small, except where a test needs the second run to last. Ten frames
// a second at least: with fewer, the two-pass rate control misses a low rate by far.
fs::path noise_clip(const std::string& name, const std::string& size, int seconds, int rate) {
    static TempDir dir;  // the process's clips
    fs::path out = dir / (name + ".mkv");
    if (fs::exists(out)) return out;
    const std::string d = std::to_string(seconds);
    test::run_ffmpeg({"-f", "lavfi", "-i",
                      "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + d + ",noise=alls=40:allf=t",
                      "-f", "lavfi", "-i", "anoisesrc=d=" + d + ":c=pink:a=0.3", "-c:v", "libx264", "-preset", "ultrafast",
                      "-qp", "0", "-c:a", "pcm_s16le", out.string()});
    return out;
}

class SizeRerun : public ::testing::Test {
protected:
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    TempDir dir;

    // Two passes of libx264, as a target size plans them, at a rate above what the size allows
    // (the plan's own would be 66 kbps here), so the first result is too large.
    ConversionJob job(const fs::path& clip, double target_mb, std::uint32_t kbps, std::vector<std::uint32_t> audio) {
        ConversionJob j;
        j.ffmpeg_path = test::staged_ffmpeg().string();
        j.input_path = clip.string();
        j.output_path = (dir / "out.mp4").string();
        j.hw = "none";
        j.encoder = "libx264";
        j.acodec = "aac";
        j.audio_bitrate_kbps = 48;
        j.video_bitrate_kbps = kbps;
        j.pass_count = 2;
        j.duration_seconds = 3;
        j.target_size = TargetSizeInput{target_mb, 3, std::move(audio), "mp4", 48, {}, {}};
        j.app = app;
        return j;
    }

    void run(ConversionJob j) {
        app->state().child.lock()->job_active = true;  // as the pre-flight leaves it
        std::thread(run_conversion_job, std::move(j)).detach();
        ASSERT_TRUE(app->wait_for_final());
    }

    std::vector<std::string> hidden_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
        return names;
    }

    bool logged(const std::string& piece) const {
        for (const auto& e : app->events_named(kEventLog))
            if (e.payload.get<std::string>().find(piece) != std::string::npos) return true;
        return false;
    }

    void expect_slot_empty() {
        ASSERT_TRUE(eventually([&] { return test::no_children_left(); }));
        auto slot = app->state().child.lock();
        EXPECT_FALSE(slot->child || slot->job_active || slot->output_temp || slot->held_output_temp);
    }
};

TEST_F(SizeRerun, ATooLargeResultIsEncodedAgainAndTheSecondIsKept) {
    const fs::path clip = noise_clip("small", "64x48", 3, 10);
    run(job(clip, 0.05, 110, {48}));
    auto errors = app->events_named(kEventError);
    ASSERT_TRUE(errors.empty()) << errors[0].payload.dump();
    EXPECT_TRUE(logged("più della dimensione massima di 0.05 MB: ripeto l'ultimo pass a ")) << "no second run";
    const auto kept = fs::file_size(dir / "out.mp4");
    EXPECT_LE(kept, 50'000u);
    EXPECT_TRUE(hidden_files().empty());
    expect_slot_empty();
}

TEST_F(SizeRerun, ASecondResultStillTooLargeIsNotKeptAndThePreviousFileStays) {
    // The plan believed there was no audio; 256 kbps of it alone outweigh the size.
    const fs::path clip = noise_clip("small", "64x48", 3, 10);
    test::write_file(dir / "out.mp4", "previous");
    ConversionJob j = job(clip, 0.05, 400, {});
    j.audio_bitrate_kbps = 256;
    run(std::move(j));
    auto errors = app->events_named(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload.get<std::string>().rfind(
                  "Dimensione massima non rispettata: anche la seconda codifica pesa ", 0),
              0u)
        << errors[0].payload;
    EXPECT_NE(errors[0].payload.get<std::string>().find("(massimo 0.05 MB); nessun file salvato"), std::string::npos);
    EXPECT_EQ(test::read_file(dir / "out.mp4"), "previous");
    EXPECT_TRUE(hidden_files().empty());
    expect_slot_empty();
}

TEST_F(SizeRerun, ACancelOrAQuitDuringTheSecondRunLeavesNeitherFile) {
    // Large enough that the second run lasts while the test looks.
    const fs::path clip = noise_clip("long", "320x180", 2, 25);
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "cancel");
        app = std::make_shared<FakeApp>();
        test::write_file(dir / "out.mp4", "previous");
        app->state().child.lock()->job_active = true;
        std::thread(run_conversion_job, job(clip, 0.2, 20000, {48})).detach();
        std::vector<std::string> temps;
        ASSERT_TRUE(eventually([&] {
            auto slot = app->state().child.lock();
            if (!(slot->held_output_temp && slot->output_temp && slot->child)) return false;
            temps = {*slot->held_output_temp, *slot->output_temp};
            return true;
        }, 240s));
        for (const auto& t : temps) EXPECT_TRUE(fs::exists(t)) << t;
        if (quit) {
            ASSERT_TRUE(stop_conversion_at_quit(app->state()).ok());
            // The quitting process ends here: both files are already gone.
            for (const auto& t : temps) EXPECT_FALSE(fs::exists(t)) << t;
        } else {
            ASSERT_TRUE(cancel_conversion(app->state()).ok());
        }
        ASSERT_TRUE(app->wait_for_final());
        ASSERT_EQ(app->events_named(kEventError).size(), 1u);
        EXPECT_EQ(app->events_named(kEventError)[0].payload, "ffmpeg non più disponibile (probabile annullamento)");
        EXPECT_EQ(test::read_file(dir / "out.mp4"), "previous");
        EXPECT_TRUE(hidden_files().empty());
        expect_slot_empty();
    }
}

}  // namespace
}  // namespace mavrix
