// The ffmpeg-based probe: the diagnostic summary parser, the derived bitrate, and the
// probe itself against the real ffmpeg (fake scripts only for outputs it cannot make).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "support/fixtures.hpp"
#include "tools/capabilities.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::make_clip;
using test::staged_ffmpeg;
using test::TempDir;
using test::write_file;
using test::write_script;

// ffmpeg_probe, whose only failure is a tool that overran its deadline.
ProbeResult probed(const std::string& ffmpeg, const std::string& input) {
    // A failed probe is reported here but does not stop the test: the caller gets an empty
    // ProbeResult, so its own checks can still run without touching an absent value.
    auto got = ffmpeg_probe(ffmpeg, input);
    EXPECT_TRUE(got.ok()) << got.error();
    return got ? *got : ProbeResult{};
}

// The ceiling that both the parsed and the derived bitrate stop at instead of wrapping round.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// One summary text and what must be read from it. std::nullopt means the member must be absent,
// which is not the same as zero.
struct SummaryCase {
    const char* name;
    std::string text;
    std::optional<double> duration;
    std::optional<std::uint64_t> bitrate;
};

// Duration and bitrate are read independently, so one can be absent while the other is known. The
// duration is the text up to the first comma, as hours, minutes and seconds; the bitrate needs a
// number and then exactly "kb/s" as separate fields.
TEST(StderrSummary, ReadsOnlyTheFirstDurationLine) {
    // 00:01:30.50 is 60 + 30.5 = 90.5 seconds and 1500 kb/s is 1500 * 1000 bits per second. With
    // no comma after the time, the third field becomes "01.00 bitrate", which is no number, so
    // that duration is lost while the bitrate is still found. In the row without range checks,
    // -1:90:0.5 gives 1800.5.
    const SummaryCase cases[] = {
        {"typical", "Input #0, matroska,webm, from 'a.mkv':\n  Duration: 00:01:30.50, start: 0.000000, bitrate: 1500 kb/s\n",
         90.5, 1500000},
        {"N/A stops the search",
         "  Duration: N/A, start: 0.000000, bitrate: N/A\n  Duration: 00:00:10.00, start: 0.0, bitrate: 100 kb/s\n",
         std::nullopt, std::nullopt},
        {"no comma", "Duration: 1:2:3.5", 3723.5, std::nullopt},
        {"Mb/s", "Duration: 00:00:01.00, bitrate: 1500 Mb/s", 1.0, std::nullopt},
        {"one field", "Duration: 00:00:01.00, bitrate: 1500kb/s", 1.0, std::nullopt},
        {"plus sign", "Duration: 00:00:01.00, bitrate: +1500 kb/s", 1.0, 1500000},
        {"negative bitrate", "Duration: 00:00:01.00, bitrate: -1500 kb/s", 1.0, std::nullopt},
        {"saturates", "Duration: 00:00:01.00, bitrate: 18446744073709551615 kb/s", 1.0, kMaxU64},
        {"no summary", "ffmpeg: no such file\nAt least one output file must be specified\n", std::nullopt,
         std::nullopt},
        {"case-sensitive", "duration: 00:00:01.00, bitrate: 5 kb/s", std::nullopt, std::nullopt},
        {"CRLF lines", "x\r\n  Duration: 00:00:02.00, start: 0.0, bitrate: 7 kb/s\r\n", 2.0, 7000},
        {"fields after the third ignored", "Duration: 1:2:3:4", 3723.0, std::nullopt},
        {"two fields", "Duration: 02:03.5, bitrate: 5 kb/s", std::nullopt, 5000},
        {"bitrate anywhere in the rest", "Duration: 00:00:01.00 bitrate: 5 kb/s", std::nullopt, 5000},
        {"no range checks", "Duration: -1:90:0.5", -3600.0 + 5400.0 + 0.5, std::nullopt},
        {"Unicode white space", "\u00a0\u2003Duration:\u3000 00:00:02.00 ,\u2009bitrate:\u00a0 7\u2002kb/s\u00a0", 2.0,
         7000},
        {"spaces inside fields", "Duration:  1 : 2 : 3 , bitrate: 9 kb/s extra", 3723.0, 9000},
        {"text before the key", "[mov] note Duration: 00:00:04.00, bitrate: 1 kb/s", 4.0, 1000},
        {"words after kb/s", "Duration: 00:00:04.00, bitrate: 10 kb/s  more words", 4.0, 10000},
        {"kb/s, with a comma", "Duration: 00:00:04.00, bitrate: 10 kb/s,", 4.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ffmpeg_probe_from_stderr(c.text);
        // Comparing the optionals checks presence and value together. Exact equality of doubles
        // works because the expected sums have exact binary forms.
        EXPECT_EQ(got.duration_seconds, c.duration) << c.name;
        EXPECT_EQ(got.bitrate_bps, c.bitrate) << c.name;
    }
}

TEST(StderrSummary, RepairedTextStillParses) {
    // The bad bytes stand before the key, at a line's end and inside the bitrate. Only the last
    // one costs a figure: the field after "bitrate:" is then the replacement, not 12.
    auto text = utf8_lossy("\xff\xfe garbage \xc3\n  Duration: 00:00:03.00, start: 0.0, bitrate: \xff 12 kb/s\n");
    auto got = ffmpeg_probe_from_stderr(text);
    EXPECT_EQ(got.duration_seconds, 3.0);
    EXPECT_EQ(got.bitrate_bps, std::nullopt);  // the replaced byte is a field of its own
}

// The figure is size * 8 / duration: 1000000 bytes over 3 seconds is 2666666.67, so 2666667. The
// rows over 16 seconds land exactly on halves; 2.5 must give 3, where rounding half to even would
// give 2.
TEST(DerivedBitrate, RoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        std::optional<std::uint64_t> size;
        std::optional<double> duration;
        std::optional<std::uint64_t> want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // An infinite duration gives a true zero, while a zero, negative or NaN duration gives no
    // figure at all. A size of 0 is a known size and yields 0, unlike an absent one.
    const Case cases[] = {
        {1000000, 3.0, 2666667},
        {1, 16.0, 1},   // 0.5
        {3, 16.0, 2},   // 1.5
        {5, 16.0, 3},   // 2.5
        {0, 10.0, 0},
        {kMaxU64, 1e-9, kMaxU64},
        {kMaxU64, 8.0, 18446744073709551615ull},  // 2^64 as a double: saturates
        {1000, inf, 0},
        {1000, 0.0, std::nullopt},
        {1000, -1.0, std::nullopt},
        {1000, std::nan(""), std::nullopt},
        {std::nullopt, 3.0, std::nullopt},
        {1000, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // std::to_string prints six decimals, so the 1e-9 row shows as 0.000000 in a failure
        // message.
        EXPECT_EQ(derived_bitrate(c.size, c.duration), c.want)
            << (c.size ? std::to_string(*c.size) : "none") << " / " << (c.duration ? std::to_string(*c.duration) : "none");
    }
}

// The first "Duration:" line of the real ffmpeg's summary, as ffmpeg wrote it.
std::string real_summary(const fs::path& media) {
    // Given an input but no output file, ffmpeg prints its summary on stderr and then exits with
    // an error. So only the run itself is checked here, not the exit status.
    auto run = run_captured(ProcessCommand{staged_ffmpeg().string(), {"-hide_banner", "-i", media.string()}}, false, true);
    EXPECT_TRUE(run.ok()) << run.error();
    return run ? utf8_lossy(run->err) : "";
}

// The output options strip the section wrappers and the key, leaving a bare number for std::stod.
// The fallback of -1 cannot come near a real clip's length, so the caller's comparison fails too.
double ffprobe_duration(const fs::path& media) {
    auto out = run_and_capture_stdout(ProcessCommand{
        test::staged_ffprobe().string(),
        {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", media.string()}});
    EXPECT_TRUE(out.has_value());
    return out ? std::stod(*out) : -1;
}

TEST(FfmpegProbe, RealMatroskaClipUsesTheSummary) {
    auto clip = make_clip("stderr_probe", 2.0, "mkv");
    auto got = probed(staged_ffmpeg().string(), clip.string());
    ASSERT_TRUE(got.duration_seconds.has_value());
    // The summary shows hundredths of a second, so rounding can shift the value by 0.005; the
    // remaining 0.0001 leaves room for floating-point error.
    EXPECT_NEAR(*got.duration_seconds, ffprobe_duration(clip), 0.0051);
    EXPECT_EQ(got.size_bytes, fs::file_size(clip));
    // The bitrate is ffmpeg's own figure, not the derived one.
    auto summary = ffmpeg_probe_from_stderr(real_summary(clip));
    // Without this check the next comparison would also pass with both figures absent.
    ASSERT_TRUE(summary.bitrate_bps.has_value());
    EXPECT_EQ(got.bitrate_bps, summary.bitrate_bps);
    // A figure read in kb/s is multiplied by 1000, so nothing may remain below the thousands.
    EXPECT_EQ(*got.bitrate_bps % 1000, 0u);
}

TEST(FfmpegProbe, Mp4IsAnsweredWithoutStartingFfmpeg) {
    TempDir dir;
    auto clip = make_clip("stderr_probe_mp4", 2.0, "mp4");
    fs::path marker = dir / "ran";
    fs::path fake = dir / "ffmpeg";
    // If this script ran, it would give itself away twice: by the marker file and by a duration of
    // 540 seconds for a clip of two.
    write_script(fake, "touch '" + marker.string() + "'\necho '  Duration: 00:09:00.00, bitrate: 1 kb/s' >&2");
    auto got = probed(fake.string(), clip.string());
    EXPECT_FALSE(fs::exists(marker));
    ASSERT_TRUE(got.duration_seconds.has_value());
    // The tolerance is tighter than for Matroska because this duration does not pass through the
    // summary's two decimals.
    EXPECT_NEAR(*got.duration_seconds, ffprobe_duration(clip), 0.001);
    EXPECT_EQ(got.size_bytes, fs::file_size(clip));
    EXPECT_EQ(got.bitrate_bps, derived_bitrate(got.size_bytes, got.duration_seconds));
}

TEST(FfmpegProbe, InvalidUtf8OutputAndDerivedBitrate) {
    TempDir dir;
    fs::path input = dir / "input.bin";
    write_file(input, std::string(1000000, 'x'));
    fs::path fake = dir / "ffmpeg";
    // The octal escapes write the bytes 0xff and 0xfe, which are never valid UTF-8. The exit
    // status of 1 must not make the probe discard what was printed.
    write_script(fake, "printf '\\377\\376 junk\\n  Duration: 00:00:03.00, start: 0.000000, bitrate: N/A\\n' >&2\nexit 1");
    auto got = probed(fake.string(), input.string());
    EXPECT_EQ(got.duration_seconds, 3.0);
    EXPECT_EQ(got.size_bytes, 1000000u);
    // The summary's bitrate is N/A, so the figure comes from the file: 1000000 * 8 / 3, rounded.
    EXPECT_EQ(got.bitrate_bps, 2666667u);
}

TEST(FfmpegProbe, NothingLearntGivesAbsentMembers) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    write_file(dir / "empty", "");
    write_file(dir / "text.txt", "not a video at all\n");
    struct Case {
        fs::path path;
        std::optional<std::uint64_t> size;
    };
    // A missing file and a folder have no size, but an empty file has a known size of 0. The text
    // file's 19 bytes include its newline.
    const Case cases[] = {{dir / "missing.mp4", std::nullopt}, {dir / "folder", std::nullopt}, {dir / "empty", 0u},
                          {dir / "text.txt", 19u}};
    for (const auto& c : cases) {
        auto got = probed(staged_ffmpeg().string(), c.path.string());
        EXPECT_EQ(got.duration_seconds, std::nullopt) << c.path;
        EXPECT_EQ(got.size_bytes, c.size) << c.path;
        EXPECT_EQ(got.bitrate_bps, std::nullopt) << c.path;
    }
    // An ffmpeg that cannot be started: the size is still known.
    auto got = probed((dir / "no-ffmpeg").string(), (dir / "text.txt").string());
    EXPECT_EQ(got.duration_seconds, std::nullopt);
    EXPECT_EQ(got.size_bytes, 19u);
    // A known size alone gives no bitrate, since the derivation needs a duration as well.
    EXPECT_EQ(got.bitrate_bps, std::nullopt);
}

// A relative input named like an option still reaches ffmpeg as a file.
TEST(FfmpegProbe, DashLeadingPathIsNotAnOption) {
    TempDir dir;
    auto clip = make_clip("stderr_probe_dash", 1.0, "mkv");
    fs::copy_file(clip, dir / "-clip.mkv");
    auto previous = fs::current_path();
    // The name starts with a dash only when it is relative, so the working directory has to be the
    // clip's folder during the probe.
    fs::current_path(dir.path());
    auto got = probed(staged_ffmpeg().string(), "-clip.mkv");
    // The working directory belongs to the whole process. It is put back before the ASSERT below,
    // which would leave the test at once and skip the restoring.
    fs::current_path(previous);
    ASSERT_TRUE(got.duration_seconds.has_value());
    EXPECT_NEAR(*got.duration_seconds, 1.0, 0.1);
    EXPECT_EQ(got.size_bytes, fs::file_size(clip));
}

}  // namespace
}  // namespace mavrix
