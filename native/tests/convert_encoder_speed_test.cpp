/*
 * Checks how an encoder speed becomes ffmpeg options, from the request field down to the command
 * line. The table tests pin what speed_arguments gives for each row of encoder_table, and the
 * command tests check where build_pass_command puts those options among the rate arguments. The
 * candidate test covers the other effect of a speed, the order in which encoders are tried. The
 * request tests carry the "speed" field through decode_convert_request and to_json, then send bad
 * values through dispatch to see them refused. The expected options are mostly written out by
 * hand, so a changed preset has to be changed here too.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/dispatcher.hpp"
#include "convert/planning/convert_request.hpp"
#include "convert/planning/encoder_speed.hpp"
#include "convert/planning/encoders.hpp"
#include "convert/planning/pass_command.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"

namespace mavrix {
namespace {

using Strings = std::vector<std::string>;

// The loops below walk this list, not the enum: a speed added to EncoderSpeed is not tested until
// it is added here by hand.
constexpr EncoderSpeed kSpeeds[] = {EncoderSpeed::Fastest, EncoderSpeed::Fast, EncoderSpeed::Standard,
                                    EncoderSpeed::Small};

// Every encoder of the table at every speed: the options the speed gives it (Standard none).
TEST(EncoderSpeedTable, EveryEncoderAtEverySpeed) {
    // There is no column for Standard, because it must give an empty list whatever the encoder;
    // the loop below checks that directly.
    struct Case {
        const char* encoder;
        Strings fastest, fast, small;
    } cases[] = {
        {"h264_nvenc", {"-preset", "p1"}, {"-preset", "p3"}, {"-preset", "p7"}},
        {"hevc_nvenc", {"-preset", "p1"}, {"-preset", "p3"}, {"-preset", "p7"}},
        {"h264_qsv", {"-preset", "veryfast"}, {"-preset", "fast"}, {"-preset", "veryslow"}},
        {"hevc_qsv", {"-preset", "veryfast"}, {"-preset", "fast"}, {"-preset", "veryslow"}},
        {"h264_amf", {"-quality", "speed"}, {"-quality", "balanced"}, {"-quality", "quality"}},
        {"hevc_amf", {"-quality", "speed"}, {"-quality", "balanced"}, {"-quality", "quality"}},
        {"libx264", {"-preset", "ultrafast"}, {"-preset", "veryfast"}, {"-preset", "slow"}},
        {"libx265", {"-preset", "ultrafast"}, {"-preset", "veryfast"}, {"-preset", "slow"}},
        {"libvpx-vp9",
         {"-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1"},
         {"-deadline", "good", "-cpu-used", "4", "-row-mt", "1"},
         {"-deadline", "good", "-cpu-used", "0", "-row-mt", "1"}},
        {"libaom-av1",
         {"-usage", "realtime", "-cpu-used", "8", "-row-mt", "1"},
         {"-cpu-used", "6", "-row-mt", "1"},
         {"-cpu-used", "0", "-row-mt", "1"}},
        {"libsvtav1", {"-preset", "13"}, {"-preset", "11"}, {"-preset", "6"}},
    };
    // Copies the views into owned strings: std::span has no operator==, and a vector of strings
    // prints its contents when a comparison fails.
    auto strings = [](std::span<const std::string_view> args) { return Strings(args.begin(), args.end()); };
    // Equal sizes, together with a match found for each row below, mean that neither side has an
    // encoder the other lacks. A new row in the encoder table fails here until its case is
    // written.
    ASSERT_EQ(std::size(cases), encoder_table().size());
    for (const auto& row : encoder_table()) {
        auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return k.encoder == row.name; });
        // Must be an ASSERT: c is dereferenced in the next lines, and the end iterator points at
        // no case.
        ASSERT_NE(c, std::end(cases)) << row.name;
        EXPECT_EQ(strings(speed_arguments(row.name, EncoderSpeed::Fastest)), c->fastest) << row.name;
        EXPECT_EQ(strings(speed_arguments(row.name, EncoderSpeed::Fast)), c->fast) << row.name;
        EXPECT_TRUE(speed_arguments(row.name, EncoderSpeed::Standard).empty()) << row.name;
        EXPECT_EQ(strings(speed_arguments(row.name, EncoderSpeed::Small)), c->small) << row.name;
        // In two passes the same, but for VP9's realtime deadline (no first-pass statistics).
        for (EncoderSpeed speed : kSpeeds) {
            // This pair is the one where two passes differ from one, so the equality below would
            // fail for it; its own vector is checked after the loop.
            if (row.name == "libvpx-vp9" && speed == EncoderSpeed::Fastest) continue;
            EXPECT_EQ(strings(speed_arguments(row.name, speed, true)), strings(speed_arguments(row.name, speed)));
        }
    }
    // Asked for two passes, VP9 at Fastest goes from "realtime" with -cpu-used 8 to "good" with 5,
    // which stays quicker than the 4 of Fast.
    EXPECT_EQ(strings(speed_arguments("libvpx-vp9", EncoderSpeed::Fastest, true)),
              (Strings{"-deadline", "good", "-cpu-used", "5", "-row-mt", "1"}));
    // A name outside the table gets no options at any speed, even though it starts with "libx264":
    // names are matched whole, not by prefix.
    for (EncoderSpeed speed : kSpeeds) EXPECT_TRUE(speed_arguments("libx264rgb", speed).empty());
}

// Names and values must be inverse of each other, since a request carries the name and the code
// works with the value.
TEST(EncoderSpeedTable, NamesRoundTripAndOthersAreUnknown) {
    for (EncoderSpeed speed : kSpeeds) EXPECT_EQ(encoder_speed_from_name(encoder_speed_name(speed)), speed);
    // Matching is exact: a capital letter, a trailing space or an encoder's own preset name such
    // as "slow" is unknown, not the nearest speed.
    for (const char* other : {"", "Standard", "slow", "fastest ", "medium"})
        EXPECT_EQ(encoder_speed_from_name(other), std::nullopt) << other;
}

// The only pass, and both passes of two, on the quality and the bitrate path: an option the
// encoder row already has takes the speed's value in its place, the others follow the rate.
TEST(EncoderSpeedPassCommand, SpeedReplacesOrFollowsTheRateArgumentsInEveryPass) {
    // Example of both placements: libx264 has "-preset medium -crf 22" as its quality arguments,
    // so Fast turns medium into veryfast where it stands and -crf stays behind it. At 900 kbps
    // those arguments are gone and only "-b:v 900k" is left, so Small's "-preset slow" is appended
    // after it.
    struct Case {
        const char* encoder;
        EncoderSpeed speed;
        // Empty takes the quality path with the encoder's default arguments; a value takes the
        // bitrate path, where "-b:v" replaces them.
        std::optional<std::uint32_t> kbps;
        Strings video;  // from "-c:v" to the audio
    } cases[] = {
        {"libx264", EncoderSpeed::Fast, std::nullopt, {"-preset", "veryfast", "-crf", "22"}},
        {"libx264", EncoderSpeed::Small, 900, {"-b:v", "900k", "-preset", "slow"}},
        {"libx265", EncoderSpeed::Fastest, std::nullopt, {"-preset", "ultrafast", "-crf", "28"}},
        {"libvpx-vp9", EncoderSpeed::Fastest, std::nullopt,
         {"-b:v", "0", "-crf", "32", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1"}},
        {"libaom-av1", EncoderSpeed::Fast, 700, {"-b:v", "700k", "-cpu-used", "6", "-row-mt", "1"}},
        {"libsvtav1", EncoderSpeed::Fastest, std::nullopt, {"-crf", "35", "-preset", "13"}},
        {"libvpx-vp9", EncoderSpeed::Fastest, 800, {"-b:v", "800k", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1"}},
        {"h264_nvenc", EncoderSpeed::Fastest, std::nullopt, {"-preset", "p1", "-cq", "23"}},
        {"hevc_qsv", EncoderSpeed::Small, std::nullopt, {"-preset", "veryslow", "-global_quality", "23"}},
        {"h264_amf", EncoderSpeed::Fast, std::nullopt,
         {"-quality", "balanced", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"}},
        {"hevc_amf", EncoderSpeed::Fastest, 2000, {"-b:v", "2000k", "-quality", "speed"}},
    };
    for (const auto& c : cases) {
        ConversionJob job = test::sample_job();
        job.encoder = c.encoder;
        job.speed = c.speed;
        job.video_bitrate_kbps = c.kbps;
        Strings only{"-c:v", c.encoder};
        only.insert(only.end(), c.video.begin(), c.video.end());
        auto args = build_pass_command(job, std::nullopt, false, 1, "OUT", false).args;
        // The part compared starts at "-c:v" and stops just before "-c:a", so a stray option
        // between the two fails the test. If "-c:a" were missing, the range would run to the end
        // and fail as well.
        auto from = std::find(args.begin(), args.end(), "-c:v");
        auto to = std::find(args.begin(), args.end(), "-c:a");
        EXPECT_EQ(Strings(from, to), only) << c.encoder;
        // Two passes need a bitrate and an encoder able to make them. The 900, 700 and 800 kbps
        // rows go on; hevc_amf at 2000 has a bitrate but no two-pass mode and stops here.
        if (!c.kbps || !is_two_pass_capable(c.encoder)) continue;
        // Asked with the two-pass flag on, so the VP9 row expects "good" and 5 here, not the
        // realtime options listed in its case.
        auto speed_args = speed_arguments(c.encoder, c.speed, true);
        for (std::uint8_t pass : {1, 2}) {
            auto two = build_pass_command(job, std::string("LOG"), true, pass, "OUT", pass == 1).args;
            // Looks for the speed's options as one unbroken run anywhere in the command, because
            // the options of the pass itself are there too. std::search finds an empty run at
            // once, so a Standard row would prove nothing here; the cases above have none.
            auto at = std::search(two.begin(), two.end(), speed_args.begin(), speed_args.end());
            // The pass is a uint8_t, which a stream would print as a character; hence the int.
            EXPECT_NE(at, two.end()) << c.encoder << " pass " << int(pass);
        }
    }
}

// Standard is today's vector for every encoder, both paths.
TEST(EncoderSpeedPassCommand, StandardLeavesEveryEncoderAsItWas) {
    // The speed is left as sample_job gives it, and the vector expected has no trace of a speed:
    // either "-b:v 1500k" or the encoder's default quality arguments follow the encoder's name.
    for (const auto& row : encoder_table()) {
        for (std::optional<std::uint32_t> kbps : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1500)}) {
            ConversionJob job = test::sample_job();
            job.encoder = std::string(row.name);
            job.video_bitrate_kbps = kbps;
            Strings expected{"-y", "-hide_banner", "-nostats", "-progress", "pipe:1", "-i", "IN", "-c:v", job.encoder};
            if (kbps) {
                for (const char* a : {"-b:v", "1500k"}) expected.push_back(a);
            } else {
                auto quality = default_quality_args(row.name);
                expected.insert(expected.end(), quality.begin(), quality.end());
            }
            for (const char* a : {"-c:a", "copy", "OUT"}) expected.push_back(a);
            // The whole vector is compared, from "-y" to the output, so an option added, lost or
            // moved anywhere in the command shows up.
            EXPECT_EQ(build_pass_command(job, std::nullopt, false, 1, "OUT", false).args, expected) << row.name;
        }
    }
}

// Fast and Fastest put libsvtav1 before libaom-av1, but only for one pass. The h264 and vp9 rows
// show that other lists keep their order at the same speeds, and the nvenc row that an empty list
// stays empty.
TEST(EncoderSpeedCandidates, QuickerAv1FirstOnlyWhenFastAndOnePass) {
    struct Case {
        const char* hw;
        const char* codec;
        EncoderSpeed speed;
        bool two_passes;
        Strings order;
    } cases[] = {
        {"auto", "av1", EncoderSpeed::Fastest, false, {"libsvtav1", "libaom-av1"}},
        {"none", "av1", EncoderSpeed::Fast, false, {"libsvtav1", "libaom-av1"}},
        {"auto", "av1", EncoderSpeed::Standard, false, {"libaom-av1", "libsvtav1"}},
        {"auto", "av1", EncoderSpeed::Small, false, {"libaom-av1", "libsvtav1"}},
        // libsvtav1 makes no two passes: asked for, libaom-av1 stays first.
        {"none", "av1", EncoderSpeed::Fastest, true, {"libaom-av1", "libsvtav1"}},
        {"auto", "h264", EncoderSpeed::Fastest, false, {"h264_nvenc", "h264_qsv", "h264_amf", "libx264"}},
        {"none", "vp9", EncoderSpeed::Fast, false, {"libvpx-vp9"}},
        {"nvenc", "av1", EncoderSpeed::Fastest, false, {}},
    };
    for (const auto& c : cases) {
        // The reordering works on the list already chosen for the hardware and codec, so it can
        // change who is tried first but adds no encoder to the list.
        auto order = speed_candidate_order(video_encoder_candidates(c.hw, c.codec), c.speed, c.two_passes);
        EXPECT_EQ(Strings(order.begin(), order.end()), c.order) << c.hw << " " << c.codec;
    }
}

// Absent and null are Standard, which to_json leaves out: a request of today reads and writes
// back as it was. The other names go out and come back.
TEST(EncoderSpeedRequest, DecodingAndRoundTrip) {
    struct Case {
        // No value leaves the key out of the request, while Json(nullptr) writes the key with
        // null; both have to decode to Standard.
        std::optional<Json> value;
        EncoderSpeed speed;
        // Whether to_json writes the key back. It is false even for an explicit "standard", which
        // therefore reads the same as a request without the field.
        bool written;
    } cases[] = {
        {std::nullopt, EncoderSpeed::Standard, false}, {Json(nullptr), EncoderSpeed::Standard, false},
        {Json("standard"), EncoderSpeed::Standard, false}, {Json("fastest"), EncoderSpeed::Fastest, true},
        {Json("fast"), EncoderSpeed::Fast, true},       {Json("small"), EncoderSpeed::Small, true},
    };
    for (const auto& c : cases) {
        Json raw = test::request_json();
        if (c.value) raw["speed"] = *c.value;
        auto r = decode_convert_request(raw);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->speed, c.speed);
        const Json back = to_json(*r);
        EXPECT_EQ(back.contains("speed"), c.written) << back.dump();
        if (c.written) {
            EXPECT_EQ(back["speed"], *c.value);
        }
        // Compares the whole request, not just the speed, so leaving the key out on the way back
        // must lose nothing.
        EXPECT_EQ(decode_convert_request(back).value(), *r);
    }
    // The same rule seen from the output: with the speed missing or set to "standard", the two
    // written forms are equal.
    EXPECT_EQ(to_json(test::sample_request()), to_json(test::sample_request({{"speed", "standard"}})));
    EXPECT_TRUE(is_convert_request_member("speed"));
}

// Refused by start_conversion before any tool runs: nothing is written, no job starts.
TEST(EncoderSpeedRequest, UnknownSpeedIsRefusedBeforeEncoding) {
    // The fixed start of the message; the cases add the tail. A string of the wrong value is
    // quoted back after the list of accepted names, while a value of the wrong type is only named
    // by its kind, as 2 is by "numero".
    const std::string head = "argomento \"request\" non valido per il comando start_conversion: campo \"speed\": atteso ";
    const std::pair<Json, std::string> cases[] = {
        {"turbo", head + "\"fastest\", \"fast\", \"standard\" o \"small\", ricevuto \"turbo\""},
        {"Standard", head + "\"fastest\", \"fast\", \"standard\" o \"small\", ricevuto \"Standard\""},
        {"", head + "\"fastest\", \"fast\", \"standard\" o \"small\", ricevuto \"\""},
        {2, head + "testo o null, ricevuto numero"},
    };
    test::TempDir dir;
    // A real clip and a writable target keep the rest of the request valid, so the speed is the
    // one thing left to refuse.
    const auto clip = test::make_clip("speed_refused", 1.0, "mp4");
    for (const auto& [value, text] : cases) {
        // A new app for each value, so the events checked below can only come from this call.
        auto app = std::make_shared<test::FakeApp>();
        Json request = test::request_json(clip, dir / "out.mp4", {{"speed", value}});
        auto outcome = dispatch(app, "start_conversion", Json{{"request", request}});
        ASSERT_EQ(outcome.kind, CommandOutcome::Kind::Failure) << value.dump();
        EXPECT_EQ(outcome.failure, text);
        EXPECT_TRUE(app->events().empty());
        // The clip is kept outside this directory, so it stays empty as long as no output or
        // temporary file is made. The directory is shared by the cases: a file left by one would
        // fail the later ones too.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(EncoderSpeedRequest, TheCliHelpListsIt) {
    // Runs the real command-line program, so the help is checked as a user sees it.
    auto run = run_captured(ProcessCommand{test::built_cli().string(), {"--help"}}, true, true);
    ASSERT_TRUE(run.ok()) << run.error();
    // The text searched for ends at "standard;" on purpose: what the help says after it can change
    // without touching this test.
    EXPECT_NE(run->out.find("speed (fastest|fast|standard|small; assente: standard;"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace mavrix
