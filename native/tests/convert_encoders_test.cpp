/*
 * Pins the tables that choose a video encoder and its ffmpeg arguments. A hardware choice and a
 * codec give an ordered list of candidates, pick_video_encoder takes the first one that is
 * available, and the encoder's row gives its quality arguments and its two-pass mode. When a
 * bitrate is asked for, apply_rate_control appends the rate options to the command. Names are
 * compared exactly throughout, and an unknown one gives an empty result instead of an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/planning/encoders.hpp"

namespace mavrix {
namespace {

using Strings = std::vector<std::string>;

// The first eleven cases are the table's rows; the others are near misses that must get the
// answers of an unknown name: no arguments, and false for both flags.
TEST(EncoderTable, ElevenEncodersWithTheirQualityArgumentsAndTwoPassFlag) {
    struct Case {
        const char* name;
        Strings quality;
        bool two_pass;
        bool hardware;
    } cases[] = {
        {"h264_nvenc", {"-preset", "p5", "-cq", "23"}, false, true},
        {"hevc_nvenc", {"-preset", "p5", "-cq", "23"}, false, true},
        {"h264_qsv", {"-preset", "medium", "-global_quality", "23"}, false, true},
        {"hevc_qsv", {"-preset", "medium", "-global_quality", "23"}, false, true},
        {"h264_amf", {"-quality", "quality", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"}, false, true},
        {"hevc_amf", {"-quality", "quality", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"}, false, true},
        {"libx264", {"-preset", "medium", "-crf", "22"}, true, false},
        {"libx265", {"-preset", "medium", "-crf", "28"}, true, false},
        {"libvpx-vp9", {"-b:v", "0", "-crf", "32"}, true, false},
        {"libaom-av1", {"-crf", "35"}, true, false},
        {"libsvtav1", {"-crf", "35"}, false, false},  // ffmpeg 5.1's wrapper has no two-pass mode
        // Not ours: no arguments, no two passes.
        {"svtav1", {}, false, false},
        {"LIBX264", {}, false, false},
        {"libx264rgb", {}, false, false},
        {"", {}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_quality_args(c.name), c.quality) << c.name;
        EXPECT_EQ(is_two_pass_capable(c.name), c.two_pass) << c.name;
        EXPECT_EQ(is_hardware_encoder(c.name), c.hardware) << c.name;
    }
    // With the eleven names checked above, the size rules out a twelfth row that no case covers.
    EXPECT_EQ(encoder_table().size(), 11u);
    // libx265 ignores ffmpeg's "-pass": its passes go through its own parameters.
    EXPECT_EQ(two_pass_mode("libx265"), TwoPass::X265Params);
    // These use ffmpeg's own pass options, so the mode tells the command builder which of the two
    // ways to write a pass. None covers both an encoder that cannot make two passes and a name
    // that is not in the table.
    for (const char* name : {"libx264", "libvpx-vp9", "libaom-av1"}) EXPECT_EQ(two_pass_mode(name), TwoPass::PassOptions);
    for (const char* name : {"libsvtav1", "h264_nvenc", "unknown"}) EXPECT_EQ(two_pass_mode(name), TwoPass::None);
}

// Five hardware choices by four codecs make the first twenty cases. An empty list is a valid
// answer, as for "nvenc" with "av1"; the last four cases show that a wrong capital or an unknown
// choice also gives an empty list and does not fall back to "auto".
TEST(CandidateTable, EveryPairInOrderAndEmptyCells) {
    struct Case {
        const char* hw;
        const char* codec;
        Strings candidates;
    } cases[] = {
        {"auto", "h264", {"h264_nvenc", "h264_qsv", "h264_amf", "libx264"}},
        {"auto", "hevc", {"hevc_nvenc", "hevc_qsv", "hevc_amf", "libx265"}},
        {"auto", "vp9", {"libvpx-vp9"}},
        {"auto", "av1", {"libaom-av1", "libsvtav1"}},
        {"none", "h264", {"libx264"}},
        {"none", "hevc", {"libx265"}},
        {"none", "vp9", {"libvpx-vp9"}},
        {"none", "av1", {"libaom-av1", "libsvtav1"}},
        {"nvenc", "h264", {"h264_nvenc"}},
        {"nvenc", "hevc", {"hevc_nvenc"}},
        {"nvenc", "vp9", {}},
        {"nvenc", "av1", {}},
        {"qsv", "h264", {"h264_qsv"}},
        {"qsv", "hevc", {"hevc_qsv"}},
        {"qsv", "vp9", {}},
        {"qsv", "av1", {}},
        {"amf", "h264", {"h264_amf"}},
        {"amf", "hevc", {"hevc_amf"}},
        {"amf", "vp9", {}},
        {"amf", "av1", {}},
        {"Auto", "h264", {}},
        {"auto", "H264", {}},
        {"auto", "auto", {}},
        {"vaapi", "h264", {}},
    };
    for (const auto& c : cases) {
        auto span = video_encoder_candidates(c.hw, c.codec);
        EXPECT_EQ(Strings(span.begin(), span.end()), c.candidates) << c.hw << " " << c.codec;
    }
    // Every candidate is a row of the encoder table, with the codec of its column.
    for (const auto& row : candidate_table())
        for (auto name : row.candidates) {
            const EncoderRow* enc = find_encoder(name);
            // Has to stop the test, since the pointer is dereferenced next. It also catches a
            // candidate misspelled in the table, which would have no arguments and could not match
            // an available encoder's real name.
            ASSERT_NE(enc, nullptr) << name;
            EXPECT_EQ(enc->codec, row.codec) << name;
        }
}

// The order of the candidates decides, not the order of the available list. With "auto", "h264"
// and {libx264, h264_amf, h264_nvenc}, the candidates start with h264_nvenc, so it is picked
// although it is listed last.
TEST(PickVideoEncoder, CandidateOrderDecidesAndMatchesAreExact) {
    struct Case {
        const char* hw;
        const char* codec;
        Strings available;
        // Empty when no candidate is available. A hardware choice has no software fallback: "qsv"
        // with only libx264 available gives nothing.
        std::optional<std::string> expected;
    } cases[] = {
        {"auto", "h264", {"libx264", "h264_qsv"}, "h264_qsv"},
        {"auto", "h264", {"libx264", "h264_amf", "h264_nvenc"}, "h264_nvenc"},
        {"auto", "h264", {"libx264"}, "libx264"},
        {"auto", "hevc", {"libx264", "h264_nvenc"}, std::nullopt},
        {"nvenc", "vp9", {"libvpx-vp9"}, std::nullopt},
        {"qsv", "h264", {"libx264"}, std::nullopt},
        {"none", "av1", {"libsvtav1", "libaom-av1"}, "libaom-av1"},
        {"auto", "av1", {"libsvtav1"}, "libsvtav1"},
        {"none", "h264", {}, std::nullopt},
        {"Auto", "h264", {"libx264"}, std::nullopt},
        {"none", "H264", {"libx264"}, std::nullopt},
        // Byte for byte: no prefixes, no case folding, no trimming.
        {"none", "h264", {"libx264 ", "libx264rgb", "LIBX264", "libx26"}, std::nullopt},
        {"auto", "vp9", {"vp9_qsv", "vp9_vaapi"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pick_video_encoder(c.hw, c.codec, c.available), c.expected) << c.hw << " " << c.codec;
}

// For "cbr" the buffer is twice the bitrate, capped at the largest 32-bit value. 2147483647
// doubles to 4294967294, which still fits; 2147483648 would double to 4294967296, which would wrap
// to 0, so 4294967295 is written. A mode that is not exactly "cbr" gets the bitrate alone.
TEST(ApplyRateControl, BitrateThenCbrBufferSaturating) {
    struct Case {
        std::uint32_t kbps;
        const char* mode;
        Strings args;
    } cases[] = {
        {2500, "vbr", {"-b:v", "2500k"}},
        {2500, "cbr", {"-b:v", "2500k", "-maxrate", "2500k", "-bufsize", "5000k"}},
        {0, "cbr", {"-b:v", "0k", "-maxrate", "0k", "-bufsize", "0k"}},
        {2147483647, "cbr", {"-b:v", "2147483647k", "-maxrate", "2147483647k", "-bufsize", "4294967294k"}},
        {2147483648u, "cbr", {"-b:v", "2147483648k", "-maxrate", "2147483648k", "-bufsize", "4294967295k"}},
        {3000000000u, "cbr", {"-b:v", "3000000000k", "-maxrate", "3000000000k", "-bufsize", "4294967295k"}},
        {4294967295u, "cbr", {"-b:v", "4294967295k", "-maxrate", "4294967295k", "-bufsize", "4294967295k"}},
        {2500, "CBR", {"-b:v", "2500k"}},
        {2500, "", {"-b:v", "2500k"}},
        {2500, "cbr ", {"-b:v", "2500k"}},
    };
    for (const auto& c : cases) {
        // The command starts with arguments of its own, to show that the rate options are appended
        // and what was there is kept.
        ProcessCommand cmd{"ffmpeg", {"-c:v", "libx264"}};
        apply_rate_control(cmd, c.kbps, c.mode);
        Strings expected{"-c:v", "libx264"};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(cmd.args, expected) << c.kbps << " " << c.mode;
    }
}

}  // namespace
}  // namespace mavrix
