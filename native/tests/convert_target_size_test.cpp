// "Dimensione massima" as arithmetic: the planned bitrate, the refusals with the smallest
// reachable size, and the re-run's bitrate. The table of cases is shared with the page's
// mirror of the same arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "convert/planning/default_quality_rate.hpp"
#include "convert/planning/target_size.hpp"
#include "host/json.hpp"
#include "support/test_paths.hpp"

namespace mavrix {
namespace {

Json shared_cases() {
    std::ifstream in(std::string(test::kTestDataDir) + "/output_size_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

TargetSizeInput input_of(const Json& j) {
    TargetSizeInput in;
    in.target_mb = j.at("target_mb").get<double>();
    in.duration_seconds = j.at("duration_seconds").get<double>();
    in.audio_kbps = j.at("audio_kbps").get<std::vector<std::uint32_t>>();
    in.container = j.at("container").get<std::string>();
    if (!j.at("output_height").is_null()) in.output_height = j.at("output_height").get<std::uint32_t>();
    if (j.contains("source_video_kbps")) in.source_video_kbps = j.at("source_video_kbps").get<std::uint32_t>();
    if (j.contains("default_quality_kbps")) in.default_quality_kbps = j.at("default_quality_kbps").get<std::uint32_t>();
    return in;
}

TEST(TargetSize, TheSharedCases) {
    const Json cases = shared_cases();
    for (const auto& c : cases.at("plans")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        auto planned = target_video_kbps(input_of(c.at("input")));
        if (c.contains("refusal")) {
            ASSERT_FALSE(planned.ok()) << *planned;
            EXPECT_EQ(planned.error(), c.at("refusal").get<std::string>());
        } else {
            ASSERT_TRUE(planned.ok()) << planned.error();
            EXPECT_EQ(*planned, c.at("video_kbps").get<std::uint32_t>());
            EXPECT_EQ(source_fits_target(input_of(c.at("input"))), c.value("kept_source", false));
            if (c.contains("note")) {
                EXPECT_EQ(kept_rate_text(input_of(c.at("input"))), c.at("note").get<std::string>());
            }
        }
    }
    for (const auto& c : cases.at("default_quality")) {
        SCOPED_TRACE(c.dump());
        std::optional<double> fps;
        if (!c[2].is_null()) fps = c[2].get<double>();
        const auto kbps = default_quality_kbps(c[0].get<std::string>(), c[1].get<std::uint64_t>(), fps);
        if (c[3].is_null()) EXPECT_FALSE(kbps.has_value());
        else EXPECT_EQ(kbps, c[3].get<std::uint32_t>());
    }
    for (const auto& c : cases.at("reruns")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        EXPECT_EQ(rerun_video_kbps(input_of(c.at("input")), c.at("first_kbps").get<std::uint32_t>(),
                                   c.at("measured_bytes").get<std::uint64_t>()),
                  c.at("video_kbps").get<std::uint32_t>());
    }
    for (const auto& c : cases.at("megabytes"))
        EXPECT_EQ(megabytes_text(c[0].get<std::uint64_t>()), c[1].get<std::string>()) << c[0];
}

// Over a grid of durations, audio, containers and heights: a plan leaves room for the
// container and the encoders' slack, and the smallest reachable size a refusal names is
// itself accepted, while a size 0.01 MB under it is not.
TEST(TargetSize, PlansFitAndTheSmallestReachableSizeIsReachable) {
    for (double seconds : {2.5, 60.0, 3600.0})
        for (const std::vector<std::uint32_t>& audio : {std::vector<std::uint32_t>{}, {96}, {192, 128}})
            for (const char* container : {"mp4", "mov", "mkv", "webm"})
                for (std::optional<std::uint32_t> height : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(240),
                                                            std::optional<std::uint32_t>(1080)}) {
                    TargetSizeInput in{0, seconds, audio, container, height, {}, {}};
                    const std::uint64_t smallest = smallest_reachable_bytes(in);
                    const std::string shown = megabytes_text(smallest);
                    SCOPED_TRACE(std::to_string(seconds) + "s " + container + " smallest " + shown);
                    in.target_mb = std::stod(shown);
                    auto at_smallest = target_video_kbps(in);
                    ASSERT_TRUE(at_smallest.ok()) << at_smallest.error();
                    EXPECT_GE(*at_smallest, video_floor_kbps(height));
                    const auto point = shown.find('.');
                    const double unit = point == std::string::npos ? 1 : std::pow(10.0, -double(shown.size() - point - 1));
                    in.target_mb = std::stod(shown) - unit;
                    auto under = target_video_kbps(in);
                    ASSERT_FALSE(under.ok());
                    EXPECT_NE(under.error().find("La dimensione più piccola raggiungibile è " + shown + " MB."),
                              std::string::npos)
                        << under.error();

                    // A generous size: the streams at the planned rates, in the container, stay
                    // under the size by at least the aim's slack, and use most of it.
                    in.target_mb = std::stod(shown) * 7;
                    auto planned = target_video_kbps(in);
                    ASSERT_TRUE(planned.ok()) << planned.error();
                    double streams = (*planned + (audio.empty() ? 0 : audio[0]) + (audio.size() > 1 ? audio[1] : 0)) *
                                     1000.0 * seconds / 8.0;
                    EXPECT_LT(streams * 1.003, target_bytes(in.target_mb) * kTargetAim);
                    EXPECT_GT(streams, target_bytes(in.target_mb) * 0.85);
                }
}

// An encoder that overshoots by a steady factor: the re-run, planned from the first result,
// lands under the size, for small and large overshoots.
TEST(TargetSize, TheRerunLandsUnderTheSize) {
    TargetSizeInput in{25, 60, {128}, "mp4", 720, {}, {}};
    const std::uint32_t planned = *target_video_kbps(in);
    for (double overshoot : {1.04, 1.1, 1.5, 3.0}) {
        // The file the encoder makes for a video rate: its video overshoots, audio and the
        // container are as planned.
        auto made = [&](double kbps) { return 43500 + 1.003 * (kbps * overshoot + 128) * 1000 * 60 / 8; };
        const auto first = static_cast<std::uint64_t>(made(planned));
        ASSERT_GT(first, target_bytes(in.target_mb)) << overshoot;
        const std::uint32_t again = rerun_video_kbps(in, planned, first);
        EXPECT_LT(again, planned);
        EXPECT_LE(made(again), target_bytes(in.target_mb)) << overshoot;
        EXPECT_GT(made(again), 0.9 * target_bytes(in.target_mb)) << overshoot;
    }
}

TEST(TargetSize, FloorsByOutputHeight) {
    EXPECT_EQ(video_floor_kbps(std::nullopt), kVideoFloorKbps144p);
    EXPECT_EQ(video_floor_kbps(32), kVideoFloorKbps144p);
    EXPECT_EQ(video_floor_kbps(360), kVideoFloorKbps360p);
    EXPECT_EQ(video_floor_kbps(361), kVideoFloorKbps480p);
    EXPECT_EQ(video_floor_kbps(1080), kVideoFloorKbps1080p);
    EXPECT_EQ(video_floor_kbps(4320), kVideoFloorKbps2160p);
    // A larger picture never has a lower floor.
    std::uint32_t last = 0;
    for (const auto& row : video_floors()) {
        EXPECT_GT(row.kbps, last);
        last = row.kbps;
    }
}

TEST(TargetSize, SizesInMegabytesOfAMillionBytes) {
    EXPECT_EQ(target_bytes(25), 25'000'000u);
    EXPECT_EQ(target_bytes(0.0000001), 0u);
    EXPECT_EQ(target_text(25), "25");
    EXPECT_EQ(target_text(9.5), "9.5");
    TargetSizeInput in{25, 60, {128}, "mp4", 720, {}, {}};
    EXPECT_EQ(rerun_notice(in, 27'310'000, 2643),
              "Il file pesa 27.4 MB, più della dimensione massima di 25 MB: ripeto l'ultimo pass a 2643 kbps");
}

}  // namespace
}  // namespace mavrix
