// "Volume uniforme" and the sound first for a size: the request member, the pure decisions
// (gain, arguments, log line, the video's rate once the audio's size is known) and the
// refusals through start_conversion (real ffmpeg, no file left).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "commands/dispatcher.hpp"
#include "convert/planning/loudness.hpp"
#include "convert/planning/output_plan.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/planning/sound_first.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using Strings = std::vector<std::string>;

// The member is optional in both directions: an absent one decodes to no value and is left out of
// the JSON again, rather than written as null or as a default level.
TEST(LoudnessRequest, DecodedByNameWrittenOnlyWhenPresent) {
    auto with = decode_convert_request(test::request_json({{"loudness_lufs", -14}}));
    ASSERT_TRUE(with) << with.error();
    EXPECT_EQ(with->loudness_lufs, -14.0);
    EXPECT_EQ(to_json(*with)["loudness_lufs"], -14.0);
    // Encoding and decoding again must give an equal request, so to_json and
    // decode_convert_request have to agree on the member's name and type.
    EXPECT_EQ(decode_convert_request(to_json(*with)).value(), *with);
    auto without = decode_convert_request(test::request_json());
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->loudness_lufs);
    EXPECT_FALSE(to_json(*without).contains("loudness_lufs"));
    EXPECT_TRUE(is_convert_request_member("loudness_lufs"));
    // Text is not converted to a number, even when it reads as one; the error names the field.
    auto text = decode_convert_request(test::request_json({{"loudness_lufs", "-14"}}));
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("campo \"loudness_lufs\""), std::string::npos) << text.error();
}

TEST(LoudnessRequest, RangeAndCodecRules) {
    struct Case {
        double lufs;
        const char* acodec;
        const char* refusal;  // nullptr: accepted
    };
    // Both ends of the range are accepted: -70 and -5 pass, -70.1 and -4.9 do not. The last row
    // breaks both rules and expects the range text, so the range must be checked before the codec.
    const Case cases[] = {
        {-14, "aac", nullptr},
        {-70, "mp3", nullptr},
        {-5, "opus", nullptr},
        {-70.1, "aac", kLoudnessInvalidText},
        {-4.9, "aac", kLoudnessInvalidText},
        {0, "aac", kLoudnessInvalidText},
        {-14, "copy", kLoudnessNeedsCodecText},
        {-14, "none", kLoudnessNeedsCodecText},
        {-100, "copy", kLoudnessInvalidText},
    };
    for (const auto& c : cases) {
        ConvertRequest request = test::sample_request({{"acodec", c.acodec}});
        // Set on the struct after the request is built, so that check_request_fields alone judges
        // the value, without the JSON decoding.
        request.loudness_lufs = c.lufs;
        auto checked = check_request_fields(request);
        if (c.refusal) {
            ASSERT_FALSE(checked) << c.lufs << " " << c.acodec;
            EXPECT_EQ(checked.error(), c.refusal);
        } else {
            EXPECT_TRUE(checked) << c.lufs << " " << c.acodec << ": " << checked.error();
        }
    }
}

TEST(LoudnessPlan, GainIsLinearAndStopsAtThePeak) {
    struct Case {
        double target;
        LoudnessMeasure measure;
        LoudnessGain gain;
    };
    // The gain is the target minus the measured loudness, held down so that the peak does not pass
    // -1.5 dBTP. In the third row -14 + 20.83 asks for 6.83 dB, but the peak at -7.70 leaves room
    // for 6.20. In the fourth the wanted 6.0 equals the room, which does not count as limited. In
    // the last, 0.004 rounds to no gain at all.
    const Case cases[] = {
        {-16, {-30.0, -20.0, 3.0}, {14.0, false, false}},        // quiet speech raised
        {-23, {-9.0, -0.5, 2.0}, {-14.0, false, false}},         // loud music lowered
        {-14, {-20.83, -7.70, 0.0}, {6.2, true, false}},         // peak at -1.5 dBTP before the encoder
        {-14, {-20.0, -7.5, 1.0}, {6.0, false, false}},          // exactly at the margin
        {-16, {-40.0, std::nullopt, 1.0}, {24.0, false, false}}, // no peak told: the gain alone
        {-14, {std::nullopt, std::nullopt, std::nullopt}, {0.0, false, true}},  // silence
        {-23, {-23.004, -3.0, 0.0}, {0.0, false, false}},        // rounded to hundredths
    };
    for (const auto& c : cases) {
        const LoudnessGain got = plan_loudness_gain(c.target, c.measure);
        EXPECT_NEAR(got.gain_db, c.gain.gain_db, 1e-9) << c.target << " " << *c.measure.integrated_lufs;
        EXPECT_EQ(got.peak_limited, c.gain.peak_limited);
        EXPECT_EQ(got.silent, c.gain.silent);
    }
}

TEST(LoudnessPlan, ReportArgumentsAndLogLine) {
    // The object comes after a prefix line, is indented with tabs and holds its numbers as quoted
    // text, so the parser has to find the braces and convert the strings. The threshold has no
    // place in the measure compared below.
    const Strings report{"[Parsed_loudnorm_0 @ 0x55] ", "{", "\t\"input_i\" : \"-27.31\",", "\t\"input_tp\" : \"-9.08\",",
                         "\t\"input_lra\" : \"4.20\",", "\t\"input_thresh\" : \"-37.5\"", "}"};
    auto measure = parse_loudness_report(report);
    ASSERT_TRUE(measure) << measure.error();
    EXPECT_EQ(*measure, (LoudnessMeasure{-27.31, -9.08, 4.2}));
    // A level of -inf becomes an empty value instead of an infinite number, and the missing
    // input_lra is not an error. The result equals a default measure, the form in which silence
    // reaches the gain.
    auto silent = parse_loudness_report({"{", "\"input_i\" : \"-inf\",", "\"input_tp\" : \"-inf\"", "}"});
    ASSERT_TRUE(silent);
    EXPECT_EQ(*silent, LoudnessMeasure{});
    // An object without any level is a failure, not silence: otherwise a failed measurement would
    // pass for a silent track and be left unchanged without a word.
    EXPECT_FALSE(parse_loudness_report({"Error while filtering", "{", "}"}));

    const LoudnessGain raised = plan_loudness_gain(-14, *measure);  // +13.31 wanted, 7.58 allowed
    // The level reached is -27.31 + 7.58 = -19.73, shown as −19,7. The text rounds to one decimal,
    // with a decimal comma and a true minus sign. It names the −1 dBTP limit, while the gain
    // itself stops at -1.5.
    EXPECT_EQ(loudness_log_text(-14, *measure, raised, std::nullopt),
              "Volume uniforme: misurato −27,3 LUFS (picco −9,1 dBTP), applicato +7,6 dB verso −14 LUFS: il picco non "
              "consente più di −19,7 LUFS senza superare −1 dBTP");
    // From the same measure, -23 + 27.31 gives 4.31 dB. The peak ends at -4.77, under the margin,
    // so the line has no sentence about the peak.
    const LoudnessGain lowered = plan_loudness_gain(-23, *measure);
    EXPECT_EQ(loudness_log_text(-23, *measure, lowered, 2),
              "Volume uniforme, traccia audio 2: misurato −27,3 LUFS (picco −9,1 dBTP), applicato +4,3 dB verso −23 LUFS");
    EXPECT_EQ(loudness_log_text(-23, LoudnessMeasure{}, LoudnessGain{0, false, true}, std::nullopt),
              "Volume uniforme: traccia silenziosa, nessuna modifica");

    // The silent track gets no filter but keeps its position, so the third gain is still addressed
    // as a:2. Numbering only the filters written would put its gain on the wrong track. The
    // arguments carry two decimals, unlike the log.
    EXPECT_EQ(loudness_filter_args({raised, LoudnessGain{0, false, true}, lowered}, true),
              (Strings{"-filter:a:0", "volume=7.58dB", "-filter:a:2", "volume=4.31dB"}));
    // With the flag false the option has no track number.
    EXPECT_EQ(loudness_filter_args({LoudnessGain{-3.5, false, false}}, false), (Strings{"-filter:a", "volume=-3.50dB"}));
}

TEST(LoudnessPlan, MeasureCommandCoversTheRangeOfOneTrack) {
    // The measurement must cover the same seconds as the conversion, or the gain would be computed
    // on sound that is not in the output. The track is named by its index in the whole file (0:3);
    // without an index, the first audio track is taken.
    ConversionJob job = test::sample_job();
    job.seek_seconds = 2;
    job.segment_seconds = 5.5;
    EXPECT_EQ(loudness_measure_command(job, 3).args,
              (Strings{"-hide_banner", "-nostats", "-ss", "2.000", "-i", "IN", "-t", "5.500", "-map", "0:3", "-af",
                       "loudnorm=print_format=json", "-f", "null", "-"}));
    job.seek_seconds.reset();
    job.segment_seconds.reset();
    EXPECT_EQ(loudness_measure_command(job, std::nullopt).args,
              (Strings{"-hide_banner", "-nostats", "-i", "IN", "-map", "0:a:0", "-af", "loudnorm=print_format=json",
                       "-f", "null", "-"}));
    // Three answers to keep apart: a mapped plan lists its tracks, an unmapped one gives a single
    // entry without index (the first audio track), and a plan without audio gives an empty list,
    // so there is nothing to measure.
    StreamPlan mapped;
    mapped.mapped = true;
    mapped.audio = {1, 4};
    EXPECT_EQ(loudness_tracks(mapped), (std::vector<std::optional<std::uint64_t>>{1, 4}));
    EXPECT_EQ(loudness_tracks(StreamPlan{}), (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
    StreamPlan left_out;
    left_out.no_audio = true;
    EXPECT_TRUE(loudness_tracks(left_out).empty());
}

TEST(LoudnessPlan, TheGainGoesBesideTheAudioArguments) {
    ConversionJob job = test::sample_job();
    // The filters follow the codec, the bitrate and the other audio arguments, and stay before the
    // output name, because ffmpeg applies output options to the file named after them.
    job.acodec = "aac";
    job.audio_args = {"-ar:a:0", "48000"};
    job.audio_filters = {"-filter:a", "volume=6.20dB"};
    EXPECT_EQ(build_pass_command(job, std::nullopt, false, 1, "OUT", false).args,
              (Strings{"-y", "-hide_banner", "-nostats", "-progress", "pipe:1", "-i", "IN", "-c:v", "libx264", "-preset",
                       "medium", "-crf", "22", "-c:a", "aac", "-b:a", "192k", "-ar:a:0", "48000", "-filter:a",
                       "volume=6.20dB", "OUT"}));
}

// The job of a size: two passes of libx264 at a planned rate, two audio tracks and a subtitle.
ConversionJob sized_job() {
    ConversionJob job = test::sample_job();
    job.hw = "none";
    job.acodec = "opus";
    job.audio_bitrate_kbps = 64;
    job.video_bitrate_kbps = 500;
    job.pass_count = 2;
    job.seek_seconds = 1;
    job.segment_seconds = 3;
    job.streams.mapped = true;
    job.streams.video = 0;
    job.streams.audio = {1, 2};
    job.streams.audio_dispositions = {"default", "0"};
    job.streams.subtitles = {PlannedSubtitle{3, "copy", "0"}};
    job.audio_args = {"-ac:a:1", "2"};
    job.audio_filters = {"-filter:a:0", "volume=3.00dB"};
    // The 3 seconds and the two 64 kbps tracks repeat the segment and the audio settings above;
    // keep them in step when changing this job.
    job.target_size = TargetSizeInput{1, 3, {64, 64}, "mkv", 240, std::nullopt, std::nullopt};
    return job;
}

TEST(SoundFirst, TheAudioPassAndTheLastPassThatCopiesItIn) {
    ConversionJob job = sized_job();
    EXPECT_TRUE(wants_sound_first(job));
    // The audio pass takes the same cut as the video and does all the work on the sound: channels,
    // gain and encoding. Dispositions are absent here because the last pass sets them.
    EXPECT_EQ(build_audio_first_command(job, "/p/base.audio.mka").args,
              (Strings{"-y", "-hide_banner", "-nostats", "-progress", "pipe:1", "-ss", "1.000", "-i", "IN", "-t",
                       "3.000", "-map", "0:1", "-map", "0:2", "-map_chapters", "-1", "-c:a", "libopus", "-b:a", "64k",
                       "-ac:a:1", "2", "-filter:a:0", "volume=3.00dB", "-f", "matroska", "/p/base.audio.mka"}));
    // This path is what makes the last pass take its sound from the finished file instead of the
    // source.
    job.audio_input = "/p/base.audio.mka";
    // The first of two passes is the plain one; the second reads the audio as input 1.
    const auto first = build_pass_command(job, std::string("LOG"), true, 1, kDiscardTarget, true).args;
    EXPECT_EQ(std::count(first.begin(), first.end(), "/p/base.audio.mka"), 0);
    // The seek stands before the source only, since the audio file already starts at the cut.
    // Tracks 1 and 2 of the source are now 1:a:0 and 1:a:1. The channel and volume arguments must
    // not return: the sound already has them, and ffmpeg cannot filter a stream it copies.
    EXPECT_EQ(build_pass_command(job, std::string("LOG"), true, 2, "OUT", false).args,
              (Strings{"-y", "-hide_banner", "-nostats", "-progress", "pipe:1", "-ss", "1.000", "-i", "IN", "-i",
                       "/p/base.audio.mka", "-t", "3.000", "-map", "0:0", "-map", "1:a:0", "-map", "1:a:1", "-map",
                       "0:3", "-c:v", "libx264", "-fps_mode", "cfr", "-b:v", "500k", "-c:a", "copy", "-c:s", "copy",
                       "-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0", "-pass", "2",
                       "-passlogfile", "LOG", "OUT"}));
    // Capital V leaves out cover pictures, which a lowercase v would also match.
    EXPECT_EQ(sound_first_maps(StreamPlan{}), (Strings{"-map", "0:V:0", "-map", "1:a"}));

    // Not for a copy, nor without a size, nor with the audio left out.
    for (auto change : {+[](ConversionJob& j) { j.acodec = "copy"; }, +[](ConversionJob& j) { j.target_size.reset(); },
                        +[](ConversionJob& j) { j.streams.audio.clear(); }}) {
        // A new job for each change, so that a single condition is missing at a time.
        ConversionJob other = sized_job();
        change(other);
        EXPECT_FALSE(wants_sound_first(other));
    }
}

TEST(SoundFirst, TheVideoGetsWhatTheRealAudioLeaves) {
    struct Case {
        TargetSizeInput input;
        std::uint64_t audio_bytes;
        std::optional<std::uint32_t> kbps;  // nothing: refused
    };
    // The rate comes from the bytes really written, not from the 128 kbps planned. In the first
    // row, 128 kbps for ten seconds would be 160,000 bytes and leave about 650 kbps; the real
    // 100,000 leave 698.86. The fraction is cut off, never rounded up, to stay within the size.
    const Case cases[] = {
        // 985,000 bytes aimed at, 8,500 of MP4 framing and 0.3 %, 100,000 of audio: 698.86 kbps.
        {{1, 10, {128}, "mp4", 720, std::nullopt, std::nullopt}, 100'000, 698},
        // A silent track: nearly all of it goes to the video.
        {{1, 10, {128}, "mp4", 720, std::nullopt, std::nullopt}, 2'000, 777},
        // The source spends less: kept, never inflated.
        {{1, 10, {128}, "mp4", 720, 300, std::nullopt}, 2'000, 300},
        // The audio leaves 19 kbps, under 720p's floor.
        {{1, 10, {128}, "mkv", 720, std::nullopt, std::nullopt}, 950'000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = sound_first_video_kbps(c.input, c.audio_bytes);
        if (c.kbps) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.kbps) << c.audio_bytes;
        } else {
            ASSERT_FALSE(got);
            // The text is fixed because one row alone is refused: 950,000 bytes read as 0.95 MB.
            // Another refused row would need its own numbers.
            EXPECT_EQ(got.error(), "Dimensione massima non raggiungibile: con l'audio di 0.95 MB il video scenderebbe a "
                                   "19 kbps, sotto il minimo utile di 300 kbps");
        }
    }
    // Megabytes are rounded up here: 52,345 bytes are 0.052 MB and show as 0.06, not 0.05.
    EXPECT_EQ(sound_first_notice(52'345, 812), "Audio codificato per primo: 0.06 MB; video a 812 kbps");
}

TEST(LoudnessRefusals, RefusedBeforeEncodingWithNoFileLeft) {
    // The source exists and is readable, so a refusal cannot come from a missing input.
    const fs::path clip = test::make_clip("loud-refusal.mp4", 1, "mp4", {}, "64x48");
    struct Case {
        Json lufs;
        const char* acodec;
        std::string expected;  // contained in the refusal
    };
    // The first three rows decode well and fail on the rules; the last fails while decoding, so
    // only a part of its message is compared.
    const Case cases[] = {
        {-14, "copy", kLoudnessNeedsCodecText},
        {-16, "none", kLoudnessNeedsCodecText},
        {-80, "aac", kLoudnessInvalidText},
        {"forte", "aac", "campo \"loudness_lufs\""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path out = dir / "out.mp4";
        auto app = std::make_shared<test::FakeApp>();
        Json request = test::request_json(clip, out, {{"acodec", c.acodec}, {"loudness_lufs", c.lufs}});
        auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
        // The refusal must be the command's own answer, not a later event.
        ASSERT_EQ(answer.kind, CommandOutcome::Kind::Failure) << c.acodec;
        EXPECT_NE(answer.failure.find(c.expected), std::string::npos) << answer.failure;
        // An empty folder excludes temporary files as well as the output.
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.acodec;
    }
}

}  // namespace
}  // namespace mavrix
