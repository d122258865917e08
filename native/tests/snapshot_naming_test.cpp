// The snapshot cache key, the half-second quantising, the file name and the ffmpeg arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "convert/snapshot/siphash.hpp"
#include "convert/snapshot/snapshot_naming.hpp"
#include "convert/snapshot/trim_snapshot.hpp"

namespace mavrix {
namespace {

// Pins the exact values from which a snapshot's file name and ffmpeg call are made. The path text
// is hashed to a key, the time is rounded to half a second and then turned into milliseconds, and
// the two numbers form the name. Since the name is how a cached frame is found again, a change in
// any of these values would orphan the frames already on disk. The hash is checked on messages of
// counting bytes, which start with a NUL, so their length has to come from the string and not from
// a terminator.
std::string counting_bytes(std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// SipHash-1-3, zero key, over the bytes 00 01 02 …: values from CPython's own
// SipHash-1-3 (hash() of bytes with PYTHONHASHSEED=0), an independent implementation.
// The lengths straddle the 8-byte word boundaries.
TEST(SipHash, OneThreeMatchesAnIndependentImplementation) {
    const std::vector<std::pair<std::size_t, std::uint64_t>> cases{
        {1, 7541581120933061747ULL},   {7, 3389392686435873370ULL},  {8, 16921169381604339434ULL},
        {9, 8471974163824919394ULL},   {15, 17514137373579004394ULL}, {16, 9904005486622393783ULL},
        {17, 5225236159122152477ULL},  {63, 4061470857350050649ULL},
    };
    for (const auto& [length, expected] : cases) EXPECT_EQ(siphash_1_3(counting_bytes(length)), expected) << length;
}

// The reference vectors of the SipHash paper (key 00…0f, message 00 01 …) check the
// key handling shared by both variants.
TEST(SipHash, TwoFourMatchesTheReferenceVectors) {
    // The key bytes 00 to 0f are read as two little-endian words, so byte 00 ends up lowest in the
    // first word and 08 lowest in the second.
    const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    const std::vector<std::pair<std::size_t, std::uint64_t>> cases{
        {0, 0x726fdb47dd0e0e31ULL},
        {8, 0x93f5f5799a932462ULL},
        {15, 0xa129ca6149be45e5ULL},
        {63, 0x958a324ceb064572ULL},
    };
    for (const auto& [length, expected] : cases)
        EXPECT_EQ(siphash_2_4(counting_bytes(length), key), expected) << length;
}

TEST(SnapshotCacheKey, HashesThePathTextExactlyAsReceived) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases{
        {"", 3476900567878811119ULL},
        {"/tmp/clip.mp4", 15855394310202783480ULL},
        // The same file through other texts: untrimmed, an extra slash, another letter case.
        {" /tmp/clip.mp4", 3693761222327510791ULL},
        {"//tmp/clip.mp4", 12422357383040662112ULL},
        {"/TMP/clip.mp4", 6257971698523914076ULL},
        {"/home/utente/Video/vacanze è 2024.mkv", 15181784276582226858ULL},
    };
    // Two spellings of one file get two keys. That costs a second frame at worst, while the key
    // needs no file access to compute.
    for (const auto& [path, expected] : cases) EXPECT_EQ(snapshot_cache_key(path), expected) << path;
}

TEST(SnapshotTime, QuantisesToTheNearestHalfSecond) {
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    const std::vector<std::pair<double, double>> cases{
        {12.2, 12.0}, {12.25, 12.5}, {12.3, 12.5}, {12.4, 12.5}, {12.74, 12.5}, {12.75, 13.0},
        {0.0, 0.0},   {0.24, 0.0},   {0.25, 0.5},  {-3.0, 0.0},  {-0.1, 0.0},   {inf, 0.0},
        {-inf, 0.0},  {std::nan(""), 0.0},
        // Doubling would overflow; such a time is whole already and stays as it is.
        {big, big},
    };
    // Ties go up: 12.25 is 24.5 halves, taken as 25, which gives 12.5, while 12.74 is 25.48 halves
    // and also gives 12.5. Negative and non-finite times become 0.
    for (const auto& [requested, expected] : cases) EXPECT_EQ(quantise_snapshot_time(requested), expected) << requested;
    // Negative zero equals zero under ==, so the table can't catch it. The sign bit is tested
    // because formatting could print it as a minus sign.
    EXPECT_FALSE(std::signbit(quantise_snapshot_time(-0.0)));
}

TEST(SnapshotTime, MillisecondsRoundAndSaturate) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::pair<double, std::uint64_t>> cases{
        {0.0, 0},
        {0.5, 500},
        {12.5, 12500},
        {13.0, 13000},
        {9007199254740992.0, 9007199254740992000ULL},
        {18446744073709551.0, max},  // ×1000 rounds to 2^64, one past the largest value
        {1e300, max},
        {std::numeric_limits<double>::infinity(), max},
    };
    // Converting a double beyond the 64-bit range to an integer is undefined in C++, so the limit
    // has to be applied before the conversion.
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(snapshot_milliseconds(seconds), expected) << seconds;
}

TEST(SnapshotFileName, CarriesTheKeyAndTheQuantisedMilliseconds) {
    auto name_for = [](const std::string& path, double seconds) {
        // Quantising comes before the conversion to milliseconds: 12.3 becomes 12.5 and then
        // 12500. In the other order the name would carry 12300 and nearby times would no longer
        // share a frame.
        return snapshot_file_name(snapshot_cache_key(path), snapshot_milliseconds(quantise_snapshot_time(seconds)));
    };
    EXPECT_EQ(name_for("/tmp/clip.mp4", 12.3), "vexo_trim_15855394310202783480_12500.jpg");
    EXPECT_EQ(name_for("/tmp/clip.mp4", 12.4), name_for("/tmp/clip.mp4", 12.3));
    EXPECT_EQ(name_for("/tmp/clip.mp4", 12.2), "vexo_trim_15855394310202783480_12000.jpg");
    EXPECT_EQ(name_for("", -3), "vexo_trim_3476900567878811119_0.jpg");
    EXPECT_EQ(name_for("", std::nan("")), "vexo_trim_3476900567878811119_0.jpg");
    // The largest key has to print as an unsigned number; as a signed one it would read -1.
    EXPECT_EQ(snapshot_file_name(std::numeric_limits<std::uint64_t>::max(), 0),
              "vexo_trim_18446744073709551615_0.jpg");
}

TEST(SecondsText, HasExactlyThreeDecimals) {
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "0.000"},
        {12.5, "12.500"},
        {13.0, "13.000"},
        {0.0005, "0.001"},
        {1e20, "100000000000000000000.000"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(seconds_text(seconds), expected);
    const std::string huge = seconds_text(std::numeric_limits<double>::max());
    // The largest double has 309 digits before the point, and ".000" adds 4. A small fixed buffer
    // sized for ordinary times would cut it.
    EXPECT_EQ(huge.size(), 309u + 4u);
    EXPECT_EQ(huge.substr(huge.size() - 4), ".000");
}

TEST(SnapshotFfmpegArgs, AreTheFixedVectorWithTheSeekBeforeTheInput) {
    const std::vector<std::string> expected{
        "-y", "-hide_banner", "-loglevel", "error", "-ss", "12.500", "-i", " /in put.mkv ", "-frames:v", "1",
        "-vf", "scale='min(960,iw)':-2", "-q:v", "4", "/priv/vexo_trim_1_12500.jpg"};
    // With -ss ahead of -i, ffmpeg seeks in the input instead of decoding and discarding
    // everything up to that time. The scale filter never enlarges, and -2 keeps the proportions
    // with an even height. The path keeps its spaces because it is one argument and passes through
    // no shell.
    EXPECT_EQ(snapshot_ffmpeg_args(" /in put.mkv ", 12.5, "/priv/vexo_trim_1_12500.jpg"), expected);
}

TEST(SnapshotFfmpegArgs, PathsThatLookLikeOptionsGetADotSlash) {
    const auto args = snapshot_ffmpeg_args("-clip.mp4", 0, "-tmp/vexo_trim_1_0.jpg");
    // Index 7 is the value after -i. The prefix still names the same file, and it matters most for
    // the output, which stands alone and would be parsed as an option if it began with a dash.
    EXPECT_EQ(args.at(7), "./-clip.mp4");
    EXPECT_EQ(args.back(), "./-tmp/vexo_trim_1_0.jpg");
}

}  // namespace
}  // namespace mavrix
