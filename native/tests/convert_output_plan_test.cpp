// "Risoluzione" and "Dimensione massima" before anything runs: the picture size for a chosen
// height, what the pre-flight hands the job (filter, bitrate, passes, rate control) and the
// argument vectors that follow. Without the two fields, everything is as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "convert/planning/output_plan.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/planning/picture_scale.hpp"
#include "host/json.hpp"
#include "support/test_paths.hpp"

namespace mavrix {
namespace {

using Strings = std::vector<std::string>;

Json shared_scales() {
    std::ifstream in(std::string(test::kTestDataDir) + "/output_size_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str()).at("scales");
}

// The shared table (the page scales the same way): the height is set, the width follows the
// shown picture rounded to even, never enlarged; the filter says the same size.
TEST(PictureScale, HeightSetWidthFollowsTheShownPictureNeverEnlarged) {
    for (const auto& c : shared_scales()) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        std::optional<PictureFacts> source;
        if (const auto& p = c.at("picture"); !p.is_null())
            source = PictureFacts{p.at("width"), p.at("height"), p.at("sar_num"), p.at("sar_den"), p.at("rotation")};
        std::optional<std::uint32_t> choice;
        if (!c.at("max_height").is_null()) choice = c.at("max_height").get<std::uint32_t>();
        const ScalePlan plan = plan_scale(source, choice);
        if (c.at("scaled").is_null()) {
            EXPECT_FALSE(plan.scaled);
        } else {
            const PictureSize size{c.at("scaled")[0], c.at("scaled")[1]};
            EXPECT_EQ(plan.scaled, size);
            EXPECT_EQ(plan.filter,
                      "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) + ",setsar=1");
        }
        EXPECT_EQ(plan.kept_source, c.at("kept_source").get<bool>());
        if (c.at("output_height").is_null()) {
            EXPECT_FALSE(plan.output_height);
        } else {
            EXPECT_EQ(plan.output_height, c.at("output_height").get<std::uint32_t>());
        }
        if (!plan.scaled && (source || !choice)) {
            EXPECT_EQ(plan.filter, "");
        }
    }
    // A source whose size no probe told: ffmpeg keeps the smaller of the two heights itself.
    EXPECT_EQ(plan_scale(std::nullopt, 720).filter, "scale=-2:'min(720,ih)'");
}

TEST(PictureScale, TheShownSize) {
    EXPECT_EQ(display_size({1920, 1080, 1, 1, 180}), (PictureSize{1920, 1080}));
    EXPECT_EQ(display_size({1920, 1080, 1, 1, 90}), (PictureSize{1080, 1920}));
    EXPECT_EQ(display_size({720, 480, 32, 27, 0}), (PictureSize{853, 480}));
    EXPECT_EQ(display_size({720, 480, 0, 1, 0}), (PictureSize{720, 480}));  // an unknown ratio counts as square
    EXPECT_EQ(display_size({0, 480, 1, 1, 0}), std::nullopt);
}

ConvertRequest base_request() {
    ConvertRequest r;
    r.input_path = "IN";
    r.output_path = "OUT.mp4";
    r.container = "mp4";
    r.hw = "auto";
    r.vcodec = "h264";
    r.acodec = "aac";
    return r;
}

OutputPlanInput facts(std::string encoder = "libx264") {
    return OutputPlanInput{PictureFacts{1920, 1080, 1, 1, 0}, {128}, 60.0, std::move(encoder), false, {}, {}};
}

TEST(OutputPlan, WithoutTheNewFieldsTheRequestPassesThrough) {
    ConvertRequest r = base_request();
    r.video_bitrate_kbps = 2500;
    r.pass_count = 2;
    auto plan = plan_output(r, facts());
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan->video_bitrate_kbps, 2500u);
    EXPECT_EQ(plan->pass_count, 2);
    EXPECT_EQ(plan->rate_control, "vbr");
    EXPECT_FALSE(plan->video_filter);
    EXPECT_FALSE(plan->target_size);
    EXPECT_TRUE(plan->notes.empty());
    // The two-pass rules, in their order.
    r.video_bitrate_kbps.reset();
    r.rate_control = "cbr";
    EXPECT_EQ(plan_output(r, facts()).error(), kTwoPassNeedsBitrateText);
    r.video_bitrate_kbps = 1;
    EXPECT_EQ(plan_output(r, facts()).error(), kTwoPassOnlyVbrText);
}

TEST(OutputPlan, AFileWithoutVideoConvertsInOnePassAndTakesNoSize) {
    ConvertRequest r = base_request();
    r.video_bitrate_kbps = 2500;
    r.pass_count = 2;
    OutputPlanInput audio_only{std::nullopt, {128}, 60.0, "libx264", true, {}, {}};
    auto plan = plan_output(r, audio_only);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan->pass_count, 1);
    EXPECT_EQ(plan->notes, std::vector<std::string>{kNoVideoOnePassText});
    // The two-pass rules still come first; one pass asked for is said nothing of.
    r.video_bitrate_kbps.reset();
    EXPECT_EQ(plan_output(r, audio_only).error(), kTwoPassNeedsBitrateText);
    r.pass_count = 1;
    plan = plan_output(r, audio_only);
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(plan->pass_count, 1);
    EXPECT_TRUE(plan->notes.empty());
    // No video bitrate to fit a size with.
    r.target_size_mb = 25;
    EXPECT_EQ(plan_output(r, audio_only).error(), kTargetSizeNoVideoText);
}

TEST(OutputPlan, ATargetSizeSetsTheBitrateAndTwoPassesWhereTheEncoderCan) {
    ConvertRequest r = base_request();
    r.target_size_mb = 25;
    r.max_height = 720;
    // What the form or a script sent is replaced: the size decides.
    r.video_bitrate_kbps = 99999;
    r.rate_control = "cbr";
    r.pass_count = 1;
    auto two = plan_output(r, facts("libx264"));
    ASSERT_TRUE(two.ok()) << two.error();
    EXPECT_EQ(two->video_bitrate_kbps, 3089u);  // the shared table's "a minute of 720p into 25 MB"
    EXPECT_EQ(two->pass_count, 2);
    EXPECT_EQ(two->rate_control, "vbr");
    EXPECT_EQ(two->video_filter, "scale=1280:720,setsar=1");
    ASSERT_TRUE(two->target_size);
    EXPECT_EQ(two->target_size->output_height, 720u);
    EXPECT_EQ(two->notes, Strings{"Dimensione massima 25 MB: video a 3089 kbps, 2 pass"});

    auto one = plan_output(r, facts("h264_nvenc"));
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one->pass_count, 1);
    EXPECT_EQ(one->rate_control, "cbr");
    EXPECT_EQ(one->video_bitrate_kbps, 3089u);
    EXPECT_EQ(one->notes,
              Strings{"Dimensione massima 25 MB: video a 3089 kbps, 1 pass a bitrate limitato (h264_nvenc non fa 2 pass)"});

    // The floor follows the output's height: 25 MB for ten minutes is refused at 720p and
    // taken at 360p.
    OutputPlanInput ten = facts();
    ten.duration_seconds = 600;
    auto refused = plan_output(r, ten);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("sotto il minimo utile di 300 kbps per un video alto 720 pixel"), std::string::npos);
    r.max_height = 360;
    EXPECT_TRUE(plan_output(r, ten).ok());
}

// Ten seconds of a 20 Mbit/s 1080p30 source into 25 MB: filling it would take about 19 Mbit/s,
// more than the codec spends at its default quality on the picture the encoder gets.
TEST(OutputPlan, ASizeNeverBuysMoreThanTheDefaultQuality) {
    ConvertRequest r = base_request();
    r.target_size_mb = 25;
    OutputPlanInput in = facts();
    in.duration_seconds = 10;
    in.source_video_kbps = 20000;
    in.source_frame_rate = 30;
    const std::string kept = "Alla qualità predefinita il file resta sotto 25 MB: nessun aumento di bitrate";
    struct Case {
        const char* vcodec;
        std::optional<std::uint32_t> max_height;
        std::optional<std::string> framerate;
        std::uint32_t kbps;
    };
    for (const Case& c : {Case{"h264", std::nullopt, std::nullopt, 13064}, Case{"h264", 720, std::nullopt, 5807},
                          Case{"h264", 720, "24", 4645}, Case{"hevc", 720, std::nullopt, 3871}}) {
        SCOPED_TRACE(std::string(c.vcodec) + " " + std::to_string(c.max_height.value_or(0)) + " " + c.framerate.value_or(""));
        r.vcodec = c.vcodec;
        r.max_height = c.max_height;
        r.framerate = c.framerate;
        auto plan = plan_output(r, in);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(plan->video_bitrate_kbps, c.kbps);
        ASSERT_FALSE(plan->notes.empty());
        EXPECT_EQ(plan->notes.back(), kept);
    }
    // Without a frame rate there is no estimate: the size is filled.
    r.vcodec = "h264";
    r.max_height.reset();
    r.framerate.reset();
    in.source_frame_rate.reset();
    auto filled = plan_output(r, in);
    ASSERT_TRUE(filled.ok()) << filled.error();
    EXPECT_GT(*filled->video_bitrate_kbps, 13064u);
}

TEST(OutputPlan, Refusals) {
    ConvertRequest r = base_request();
    for (double bad : {0.0, -3.0, std::nan(""), 1e-9}) {
        r.target_size_mb = bad;
        EXPECT_EQ(plan_output(r, facts()).error(), kTargetSizeInvalidText) << bad;
    }
    r.target_size_mb = 25;
    OutputPlanInput unknown = facts();
    unknown.duration_seconds.reset();
    EXPECT_EQ(plan_output(r, unknown).error(), kTargetSizeNoDurationText);
    r.target_size_mb.reset();
    r.max_height = 0;
    EXPECT_EQ(plan_output(r, facts()).error(), kMaxHeightInvalidText);
}

TEST(OutputPlan, APictureAlreadySmallSaysSo) {
    ConvertRequest r = base_request();
    r.max_height = 2160;
    auto plan = plan_output(r, facts());
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_FALSE(plan->video_filter);
    EXPECT_EQ(plan->notes, Strings{"Risoluzione: il video è alto 1080 pixel, resta 1920×1080 (mai ingrandito)"});
}

TEST(OutputPlan, WrittenAudioRates) {
    // Streams unknown: the first audio stream's presence decides.
    SourceFacts source;
    source.audio.kind = SourceAudio::Kind::Present;
    const StreamPlan plain;
    ConvertRequest r = base_request();
    EXPECT_EQ(written_audio_kbps(r, source, plain), std::vector<std::uint32_t>{192});
    r.acodec = "opus";
    EXPECT_EQ(written_audio_kbps(r, source, plain), std::vector<std::uint32_t>{160});
    r.audio_bitrate_kbps = 64;
    EXPECT_EQ(written_audio_kbps(r, source, plain), std::vector<std::uint32_t>{64});
    r.acodec = "copy";
    EXPECT_EQ(written_audio_kbps(r, source, plain), std::vector<std::uint32_t>{kCopiedAudioUnknownKbps});
    source.audio.kind = SourceAudio::Kind::None;
    EXPECT_TRUE(written_audio_kbps(r, source, plain).empty());

    // Streams known: every track the plan keeps, a copy at its own rate (rounded up).
    auto audio = [](std::uint64_t index, std::optional<std::uint64_t> bps) {
        MediaStream s;
        s.index = index;
        s.kind = StreamKind::Audio;
        s.channels = 2;
        s.bitrate_bps = bps;
        return s;
    };
    MediaStream video;
    video.kind = StreamKind::Video;
    video.width = 64;
    video.height = 48;
    source.streams = MediaStreams{video, audio(1, 127001), audio(2, std::nullopt), audio(3, 640000)};
    auto planned = [&](TrackChoice choice) { return plan_streams(source.streams, 0, choice, "mkv").value(); };
    EXPECT_EQ(written_audio_kbps(r, source, planned({})),
              (std::vector<std::uint32_t>{128, kCopiedAudioUnknownKbps, 640}));
    TrackChoice two;
    two.audio_tracks = std::vector<std::uint64_t>{1, 3};
    EXPECT_EQ(written_audio_kbps(r, source, planned(two)), (std::vector<std::uint32_t>{128, 640}));
    r.acodec = "aac";
    EXPECT_EQ(written_audio_kbps(r, source, planned(two)), (std::vector<std::uint32_t>{64, 64}));
    TrackChoice none;
    none.audio_tracks = std::vector<std::uint64_t>{};
    EXPECT_TRUE(written_audio_kbps(r, source, planned(none)).empty());
}

TEST(OutputPlan, PictureFactsFromTheProbedStreams) {
    SourceFacts source;
    EXPECT_EQ(picture_facts(source), std::nullopt);
    MediaStream cover;
    cover.kind = StreamKind::Video;
    cover.attached_picture = true;
    cover.width = 600;
    cover.height = 600;
    MediaStream video;
    video.kind = StreamKind::Video;
    video.width = 720;
    video.height = 576;
    video.sample_aspect_ratio = "64:45";
    video.rotation = 270;
    source.streams = MediaStreams{cover, video};
    EXPECT_EQ(picture_facts(source), (PictureFacts{720, 576, 64, 45, 270}));
    source.streams->back().sample_aspect_ratio.reset();
    source.streams->back().height.reset();
    EXPECT_EQ(picture_facts(source), std::nullopt);
}

// The filter reaches both passes in the same place, before the rate control, for software
// and hardware encoders alike; without it the vector is the old one.
TEST(OutputPlan, TheScaleFilterInTheArgumentVectors) {
    ConversionJob job;
    job.ffmpeg_path = "ffmpeg";
    job.input_path = "IN";
    job.output_path = "OUT";
    job.hw = "nvenc";
    job.hwaccels = {"cuda"};
    job.encoder = "h264_nvenc";
    job.acodec = "copy";
    job.video_bitrate_kbps = 900;
    job.rate_control = "cbr";
    const Strings plain = build_pass_command(job, std::nullopt, false, 1, "OUT", false).args;
    job.video_filter = "scale=1280:720,setsar=1";
    const Strings scaled = build_pass_command(job, std::nullopt, false, 1, "OUT", false).args;
    Strings expected = plain;
    auto at = std::find(expected.begin(), expected.end(), "-b:v");
    expected.insert(at, {"-vf", "scale=1280:720,setsar=1"});
    EXPECT_EQ(scaled, expected);
    EXPECT_EQ(std::count(scaled.begin(), scaled.end(), "-hwaccel"), 1);  // decoding stays in hardware

    job.encoder = "libx264";
    job.rate_control = "vbr";
    for (int pass : {1, 2}) {
        auto args = build_pass_command(job, std::string("LOG"), true, pass, pass == 1 ? kDiscardTarget : "OUT", pass == 1).args;
        auto vf = std::find(args.begin(), args.end(), "-vf");
        ASSERT_NE(vf, args.end()) << pass;
        EXPECT_EQ(*(vf + 1), "scale=1280:720,setsar=1");
        EXPECT_EQ(*(vf + 2), "-fps_mode");
    }
}

}  // namespace
}  // namespace mavrix
