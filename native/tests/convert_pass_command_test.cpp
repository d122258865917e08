/*
 * Pins the exact ffmpeg argument list that a conversion job turns into, in order. The
 * BuildPassCommand tests start from test::sample_job(), change some fields and compare the built
 * list, or some of its arguments, with the expected one; no process is started. only_pass covers
 * single-pass jobs, while the two-pass tests call build_pass_command themselves with a log name, a
 * pass number and a target. The other tests check the two text helpers behind these lists:
 * escaping for libx265 parameters and times with three decimals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "convert/planning/pass_command.hpp"
#include "support/requests.hpp"

namespace mavrix {
namespace {

using Strings = std::vector<std::string>;

// Builds with no pass log and the two-pass flag off, writing to the job's own output. The program
// is checked here and is not part of the returned list, so index 0 of the result is -y.
Strings only_pass(const ConversionJob& job) {
    auto cmd = build_pass_command(job, std::nullopt, false, 1, job.output_path, false);
    EXPECT_EQ(cmd.program, job.ffmpeg_path);
    return cmd.args;
}

// These five arguments open the list, so without hardware or trim options -i sits at index 5 and
// the input path at index 6. "-progress pipe:1" puts the key=value progress on standard output,
// apart from the log on standard error.
const Strings kHead{"-y", "-hide_banner", "-nostats", "-progress", "pipe:1"};

Strings with_head(Strings tail) {
    Strings all = kHead;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// With no bitrate set, the preset and CRF steer the encode. Neither -fps_mode nor a trim or
// frame-rate option appears unless the job or a second pass calls for it.
TEST(BuildPassCommand, OnePassExample) {
    EXPECT_EQ(only_pass(test::sample_job()),
              with_head({"-i", "IN", "-c:v", "libx264", "-preset", "medium", "-crf", "22", "-c:a", "copy", "OUT"}));
}

// The seek goes before -i and the length after it, and the bitrate takes the place of preset and
// CRF. The vbr mode adds no -maxrate or -bufsize, and duration_seconds leaves no trace in the
// arguments.
TEST(BuildPassCommand, TwoPassExampleBothPasses) {
    ConversionJob job = test::sample_job();
    job.hw = "none";
    job.encoder = "libx265";
    job.video_bitrate_kbps = 4000;
    job.rate_control = "vbr";
    job.acodec = "aac";
    job.framerate = "25";
    job.pass_count = 2;
    job.seek_seconds = 10;
    job.segment_seconds = 60;
    job.duration_seconds = 60;
    // The first pass exists for its statistics, so it drops the audio with -an and writes to the
    // null muxer. The second pass must name the same log to find them.
    auto first = build_pass_command(job, std::string("LOG"), true, 1, kDiscardTarget, true);
    auto second = build_pass_command(job, std::string("LOG"), true, 2, job.output_path, false);
    // Both passes carry the same explicit frame-rate mode (see TwoPassesKeepTheirFramesEqual).
    // libx265 takes its passes through its own parameters (ffmpeg 5.1's wrapper ignores "-pass").
    EXPECT_EQ(first.args, with_head({"-ss", "10.000", "-i", "IN", "-t", "60.000", "-c:v", "libx265", "-r", "25",
                                     "-fps_mode", "cfr", "-b:v", "4000k", "-an", "-x265-params", "pass=1:stats=LOG",
                                     "-f", "null", "/dev/null"}));
    EXPECT_EQ(second.args,
              with_head({"-ss", "10.000", "-i", "IN", "-t", "60.000", "-c:v", "libx265", "-r", "25", "-fps_mode", "cfr",
                         "-b:v", "4000k", "-c:a", "aac", "-b:a", "192k", "-x265-params", "pass=2:stats=LOG", "OUT"}));
    // Every other two-pass encoder: ffmpeg's own options, same place.
    job.encoder = "libvpx-vp9";
    EXPECT_EQ(build_pass_command(job, std::string("LOG"), true, 2, job.output_path, false).args,
              with_head({"-ss", "10.000", "-i", "IN", "-t", "60.000", "-c:v", "libvpx-vp9", "-r", "25", "-fps_mode",
                         "cfr", "-b:v", "4000k", "-c:a", "aac", "-b:a", "192k", "-pass", "2", "-passlogfile", "LOG",
                         "OUT"}));
}

// HDR10's metadata and the pass share libx265's one "-x265-params", the picture's items first.
TEST(BuildPassCommand, X265PictureParamsJoinThePassParams) {
    // The items are joined with colons, so the commas inside master-display and max-cll stay as
    // they are. With no bitrate, libx265 gets CRF 28 where libx264 gets 22.
    ConversionJob job = test::sample_job();
    job.hw = "none";
    job.encoder = "libx265";
    job.x265_params = {"hdr10=1", "repeat-headers=1", "master-display=G(1,2)B(3,4)R(5,6)WP(7,8)L(9,0)", "max-cll=1000,400"};
    const std::string items = "hdr10=1:repeat-headers=1:master-display=G(1,2)B(3,4)R(5,6)WP(7,8)L(9,0):max-cll=1000,400";
    EXPECT_EQ(only_pass(job), with_head({"-i", "IN", "-c:v", "libx265", "-preset", "medium", "-crf", "28", "-c:a", "copy",
                                         "-x265-params", items, "OUT"}));
    // A bitrate makes this job fit for two passes. The option must still appear once: ffmpeg keeps
    // the last value of a repeated option, so a second one would drop either the HDR10 items or
    // the pass settings.
    job.video_bitrate_kbps = 4000;
    auto second = build_pass_command(job, std::string("LOG"), true, 2, job.output_path, false).args;
    EXPECT_EQ(std::count(second.begin(), second.end(), "-x265-params"), 1);
    EXPECT_NE(std::find(second.begin(), second.end(), items + ":pass=2:stats=LOG"), second.end());
    // Another encoder never gets them.
    job.encoder = "libx264";
    // x265_params is still filled in at this point, so it is the encoder name that keeps the
    // option out.
    job.video_bitrate_kbps.reset();
    auto other = only_pass(job);
    EXPECT_EQ(std::find(other.begin(), other.end(), "-x265-params"), other.end());
}

// A colon separates libx265 parameters and an equals sign splits key from value, so a log path
// holding either must be escaped: /a:b=c becomes /a\:b\=c. Quotes, backslashes, spaces, tabs and
// newlines also get a backslash; commas, semicolons and ordinary path characters do not.
TEST(X265ParamValue, SeparatorsQuotesBackslashesAndBlanksAreEscaped) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"/tmp/mavrix-0/vexo_passlog_1", "/tmp/mavrix-0/vexo_passlog_1"},
        {"/a:b=c", "/a\\:b\\=c"},
        {"it's", "it\\'s"},
        {"back\\slash", "back\\\\slash"},
        {" lead and trail ", "\\ lead\\ and\\ trail\\ "},
        {"tab\tnl\n", "tab\\\tnl\\\n"},
        {"comma,ok;fine", "comma,ok;fine"},
    };
    for (const auto& c : cases) EXPECT_EQ(x265_param_value(c.text), c.escaped) << c.text;
}

// An unset bitrate falls back to 192k for aac and mp3 and 160k for opus, while a set zero is kept
// and gives 0k. Copy ignores the bitrate. Codec names match exactly, so "AAC", like the unlisted
// "flac" and the empty name, adds no audio arguments at all.
TEST(BuildPassCommand, AudioRowsForTheOnlyPassAndTheFirstOfTwo) {
    struct Case {
        const char* acodec;
        std::optional<std::uint32_t> kbps;
        Strings audio;
    } cases[] = {
        {"copy", std::nullopt, {"-c:a", "copy"}},
        {"copy", 96, {"-c:a", "copy"}},
        {"aac", std::nullopt, {"-c:a", "aac", "-b:a", "192k"}},
        {"aac", 128, {"-c:a", "aac", "-b:a", "128k"}},
        {"mp3", std::nullopt, {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"mp3", 320, {"-c:a", "libmp3lame", "-b:a", "320k"}},
        {"opus", std::nullopt, {"-c:a", "libopus", "-b:a", "160k"}},
        {"opus", 96, {"-c:a", "libopus", "-b:a", "96k"}},
        {"opus", 0, {"-c:a", "libopus", "-b:a", "0k"}},
        {"flac", 96, {}},
        {"AAC", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        ConversionJob job = test::sample_job();
        job.acodec = c.acodec;
        job.audio_bitrate_kbps = c.kbps;
        // The video bitrate lets the same job serve as a first pass below, and it removes the
        // preset and CRF from both expected lists.
        job.video_bitrate_kbps = 1000;
        Strings expected{"-i", "IN", "-c:v", "libx264", "-b:v", "1000k"};
        expected.insert(expected.end(), c.audio.begin(), c.audio.end());
        expected.push_back("OUT");
        EXPECT_EQ(only_pass(job), with_head(expected)) << c.acodec;

        // Whatever the row's codec and bitrate, the first pass has the same arguments, with -an in
        // place of the audio options.
        auto first = build_pass_command(job, std::string("LOG"), true, 1, kDiscardTarget, true);
        EXPECT_EQ(first.args, with_head({"-i", "IN", "-c:v", "libx264", "-fps_mode", "cfr", "-b:v", "1000k", "-an",
                                         "-pass", "1", "-passlogfile", "LOG", "-f", "null", "/dev/null"}))
            << c.acodec;
    }
}

// qsv maps to the method qsv, amf to d3d11va and nvenc to cuda, and the option is added when that
// exact method is listed. Another listed method is no substitute: nvenc with vaapi and qsv gives
// nothing. Case and stray blanks count on both sides, and "auto" and "none" never ask for hardware
// decoding here.
TEST(BuildPassCommand, HardwareDecodingFollowsTheRequestedPreferenceAndTheListedMethods) {
    struct Case {
        const char* hw;
        Strings hwaccels;
        Strings expected;
    } cases[] = {
        {"qsv", {"cuda", "qsv"}, {"-hwaccel", "qsv"}},
        {"amf", {"d3d11va"}, {"-hwaccel", "d3d11va"}},
        {"nvenc", {"vaapi", "cuda"}, {"-hwaccel", "cuda"}},
        {"nvenc", {"vaapi", "qsv"}, {}},
        {"amf", {"dxva2", "cuda"}, {}},
        {"qsv", {}, {}},
        {"qsv", {"QSV", "qsv "}, {}},
        {"auto", {"cuda", "qsv", "d3d11va"}, {}},
        {"none", {"cuda", "qsv", "d3d11va"}, {}},
        {"QSV", {"qsv"}, {}},
    };
    for (const auto& c : cases) {
        ConversionJob job = test::sample_job();
        job.hw = c.hw;
        job.hwaccels = c.hwaccels;
        job.encoder = "libx264";  // whatever the choice fell back to
        Strings expected = c.expected;
        for (const char* a : {"-i", "IN", "-c:v", "libx264", "-preset", "medium", "-crf", "22", "-c:a", "copy", "OUT"})
            expected.push_back(a);
        EXPECT_EQ(only_pass(job), with_head(expected)) << c.hw;
    }
}

// Seek and length are independent, and either may be missing. A tiny seek such as 1e-4 is still
// written, as 0.000. The double nearest 3599.9995 lies just below the halfway point, so it gives
// 3599.999; an exact tie would have gone to 3600.000.
TEST(BuildPassCommand, TrimTimesCarryExactlyThreeDecimals) {
    struct Case {
        std::optional<double> seek;
        std::optional<double> segment;
        Strings before_input;
        Strings after_input;
    } cases[] = {
        {std::nullopt, 30.0, {}, {"-t", "30.000"}},
        {12.3456, std::nullopt, {"-ss", "12.346"}, {}},
        {12.5, 0.25, {"-ss", "12.500"}, {"-t", "0.250"}},
        {0.0625, 0.0675, {"-ss", "0.062"}, {"-t", "0.068"}},  // exact tie to even; 0.0675 lies above the tie
        {1e-4, 3599.9995, {"-ss", "0.000"}, {"-t", "3599.999"}},
        {86400.0, 7200.125, {"-ss", "86400.000"}, {"-t", "7200.125"}},
    };
    for (const auto& c : cases) {
        ConversionJob job = test::sample_job();
        job.seek_seconds = c.seek;
        job.segment_seconds = c.segment;
        Strings expected = c.before_input;
        for (const char* a : {"-i", "IN"}) expected.push_back(a);
        expected.insert(expected.end(), c.after_input.begin(), c.after_input.end());
        for (const char* a : {"-c:v", "libx264", "-preset", "medium", "-crf", "22", "-c:a", "copy", "OUT"})
            expected.push_back(a);
        EXPECT_EQ(only_pass(job), with_head(expected));
    }
}

TEST(ThreeDecimals, RoundsToNearestWithTiesToEven) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0.000"},        {10, "10.000"},       {12.3456, "12.346"}, {12.5, "12.500"},
        {0.0005, "0.001"},   {0.0625, "0.062"},    {0.1875, "0.188"},   {2.0005, "2.001"},
        {59.9999, "60.000"}, {1234567.891, "1234567.891"},
    };
    for (const auto& c : cases) EXPECT_EQ(three_decimals(c.value), c.text) << c.value;
}

// For libvpx-vp9, constant quality needs "-b:v 0" beside the CRF; without the zero, the CRF would
// act under a bitrate limit.
TEST(BuildPassCommand, VideoSizeControlAndFrameRate) {
    ConversionJob job = test::sample_job();
    job.encoder = "libvpx-vp9";
    EXPECT_EQ(only_pass(job), with_head({"-i", "IN", "-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "32", "-c:a", "copy",
                                         "OUT"}));
    // cbr caps the rate at the target and makes the buffer twice as large: 3000 gives -maxrate
    // 3000k and -bufsize 6000k. The fractional rate is passed on as text, so 30000/1001 loses no
    // precision.
    job.video_bitrate_kbps = 3000;
    job.rate_control = "cbr";
    job.framerate = "30000/1001";
    EXPECT_EQ(only_pass(job), with_head({"-i", "IN", "-c:v", "libvpx-vp9", "-r", "30000/1001", "-b:v", "3000k",
                                         "-maxrate", "3000k", "-bufsize", "6000k", "-c:a", "copy", "OUT"}));
    job.video_bitrate_kbps.reset();
    job.encoder = "somethingelse";  // not in the table: no quality arguments
    job.framerate = "not a rate";   // passed through; ffmpeg judges it
    EXPECT_EQ(only_pass(job), with_head({"-i", "IN", "-c:v", "somethingelse", "-r", "not a rate", "-c:a", "copy",
                                         "OUT"}));
}

// Each path is one element of the argument list, so quotes, blanks and shell syntax are kept
// literally and need no escaping. A path that begins with a dash gets "./" in front, since ffmpeg
// would read a bare -out.mp4 as an option.
TEST(BuildPassCommand, PathsStaySingleArgumentsAndDashPathsAreNotOptions) {
    ConversionJob job = test::sample_job();
    job.input_path = "/v/my \"clip\" 'x'; $(rm -rf).mov";
    job.output_path = "-out.mp4";
    auto args = only_pass(job);
    EXPECT_EQ(args[6], "/v/my \"clip\" 'x'; $(rm -rf).mov");
    EXPECT_EQ(args.back(), "./-out.mp4");
    job.input_path = "-i";
    // The dash counts at the start of the whole path, not of the file name, so this absolute path
    // is left alone.
    job.output_path = "/abs/-o.mkv";
    args = only_pass(job);
    EXPECT_EQ(args[6], "./-i");
    EXPECT_EQ(args.back(), "/abs/-o.mkv");
}

// The second pass uses the statistics the first wrote for its frames, so both must see the same
// frames. Left to itself, ffmpeg picks the frame-rate mode by output format, and the passes write
// to different ones; hence the explicit cfr. A single pass has nothing to match and goes without
// it.
TEST(BuildPassCommand, TwoPassesKeepTheirFramesEqual) {
    ConversionJob job = test::sample_job();
    job.video_bitrate_kbps = 500;
    auto first = build_pass_command(job, std::string("LOG"), true, 1, kDiscardTarget, true);
    auto second = build_pass_command(job, std::string("LOG"), true, 2, "OUT", false);
    auto only = build_pass_command(job, std::nullopt, false, 1, "OUT", false);
    EXPECT_EQ(std::count(first.args.begin(), first.args.end(), "-fps_mode"), 1);
    EXPECT_EQ(std::count(second.args.begin(), second.args.end(), "-fps_mode"), 1);
    EXPECT_EQ(std::count(only.args.begin(), only.args.end(), "-fps_mode"), 0);
    // The video arguments of both passes are identical.
    auto video = [](const ProcessCommand& c) {
        // Cuts out the part from -c:v through the value after -b:v, which is why 2 is added. It
        // needs a command with a bitrate, as the job above has.
        auto from = std::find(c.args.begin(), c.args.end(), "-c:v");
        auto to = std::find(c.args.begin(), c.args.end(), "-b:v") + 2;
        return Strings(from, to);
    };
    EXPECT_EQ(video(first), video(second));
    EXPECT_EQ(video(first), (Strings{"-c:v", "libx264", "-fps_mode", "cfr", "-b:v", "500k"}));
}

// The log name and the flag are passed separately, and either one alone leaves the command without
// pass options, even when the pass number is 2.
TEST(BuildPassCommand, PassArgumentsNeedBothThePassLogAndTheTwoPassFlag) {
    ConversionJob job = test::sample_job();
    auto without_log = build_pass_command(job, std::nullopt, true, 2, "OUT", false);
    auto without_flag = build_pass_command(job, std::string("LOG"), false, 1, "OUT", false);
    for (const auto& cmd : {without_log, without_flag})
        EXPECT_EQ(std::count(cmd.args.begin(), cmd.args.end(), "-pass"), 0);
}

}  // namespace
}  // namespace mavrix
