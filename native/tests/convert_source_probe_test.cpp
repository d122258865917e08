// What the pre-flight learns about the input: ffprobe's key=value answer, ffmpeg's input
// summary, and both against the real tools on generated clips.
#include <gtest/gtest.h>

#include <cmath>

#include "convert/running/source_probe.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using Kind = SourceAudio::Kind;
using O = std::optional<double>;

// Each text goes through read_ffprobe_source alone, with no tool run. A duration counts when the
// whole string is a number: "1e1" gives 10, while "N/A", an empty string and " 12.5 " with its
// blanks give no duration. A bad duration does not spoil the rest, so the stream list is still
// read.
TEST(ReadFfprobeSource, DurationByTheNumberRuleAndTheFirstAudioStream) {
    const std::string video = R"({"index":0,"codec_type":"video","codec_name":"h264"})";
    // An empty codec name stands for three different answers, told apart by the kind: no audio
    // stream, a stream without a codec name, or nothing known about the streams.
    struct Case {
        std::string text;
        O duration;
        SourceAudio audio;
    } cases[] = {
        {R"({"format":{"duration":"3.000000"},"streams":[)" + video +
             R"(,{"index":1,"codec_type":"audio","codec_name":"aac"}]})",
         3.0, {Kind::Present, "aac"}},
        {R"({"format":{"duration":"2.5"},"streams":[)" + video + "]}", 2.5, {Kind::None, ""}},
        {R"({"streams":[{"codec_type":"audio","codec_name":"opus"},{"codec_type":"audio","codec_name":"mp3"}],)"
         R"("format":{"duration":"1e1"}})",
         10.0, {Kind::Present, "opus"}},
        // A stream ffprobe cannot name.
        {R"({"format":{"duration":"N/A"},"streams":[{"codec_type":"audio"}]})", std::nullopt, {Kind::Present, ""}},
        {R"({"format":{"duration":" 12.5 "},"streams":[]})", std::nullopt, {Kind::None, ""}},
        {R"({"format":{"duration":""},"streams":[]})", std::nullopt, {Kind::None, ""}},
        {R"({"format":{},"streams":[{"codec_name":"aac"}]})", std::nullopt, {Kind::None, ""}},  // a name without a type
        // Not a report: nothing is known.
        {"duration=2.5", std::nullopt, {Kind::Unknown, ""}},
        {"", std::nullopt, {Kind::Unknown, ""}},
        {R"({"format":{"duration":"2.5"}})", 2.5, {Kind::Unknown, ""}},  // no stream list
    };
    for (const auto& c : cases) {
        SourceFacts f = read_ffprobe_source(c.text);
        EXPECT_EQ(f.duration_seconds, c.duration) << c.text;
        EXPECT_EQ(f.audio, c.audio) << c.text;
        // The list of streams exists exactly when the audio is known: an empty list means "no
        // audio", a missing one "unknown". The last case has a length of 2.5 and still no list, so
        // duration and streams are judged separately.
        EXPECT_EQ(f.streams.has_value(), c.audio.kind != Kind::Unknown) << c.text;
    }
    // The duration texts that do not count as a length are still read as written; the
    // timing derivation decides.
    EXPECT_TRUE(std::isinf(*read_ffprobe_source(R"({"format":{"duration":"inf"}})").duration_seconds));
    // NaN differs from itself, so this text could never pass the equality check of the table above
    // and needs isnan.
    EXPECT_TRUE(std::isnan(*read_ffprobe_source(R"({"format":{"duration":"nan"}})").duration_seconds));
    // The whole file's bitrate and the chapters come along.
    SourceFacts full = read_ffprobe_source(R"({"format":{"bit_rate":"146425"},"chapters":[{},{}],"streams":[]})");
    // The bitrate arrives as a quoted string and comes out as a number; the chapters are counted
    // by their entries, so two empty objects give 2.
    EXPECT_EQ(full.bitrate_bps, 146425u);
    EXPECT_EQ(full.chapter_count, 2u);
}

// The codec name ends at the first blank or comma: "aac (LC) (mp4a" gives "aac" and "opus, 48000
// Hz" gives "opus". A single stream line of another type is enough to answer None; without any
// stream line the answer is Unknown, as for a file that could not be opened.
TEST(FfmpegSourceAudio, TheFirstAudioStreamOfTheSummary) {
    struct Case {
        const char* text;
        SourceAudio audio;
    } cases[] = {
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':\n"
         "  Duration: 00:00:01.00, start: 0.000000, bitrate: 150 kb/s\n"
         "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 64x64, 25 fps\n"
         "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 70 kb/s (default)\n",
         {Kind::Present, "aac"}},
        {"  Stream #0:0: Audio: opus, 48000 Hz, stereo, fltp\n", {Kind::Present, "opus"}},
        {"  Stream #0:1: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz\n  Stream #0:2: Audio: mp3\n",
         {Kind::Present, "pcm_s16le"}},
        {"  Stream #0:0: Video: h264, yuv420p, 64x64\n", {Kind::None, ""}},
        {"in.mp4: No such file or directory\n", {Kind::Unknown, ""}},
        {"", {Kind::Unknown, ""}},
        // A tag's value is printed after its key and never starts a line.
        {"    title           : Stream #0:9: Audio: flac\n  Stream #0:0: Video: vp9\n", {Kind::None, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_source_audio(c.text), c.audio) << c.text;
}

// The clips are encoded once for the whole suite, since each costs a run of the encoder; the tests
// read them and must not change them.
class ProbeSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::vector<std::string> tiny{"-t", "1", "-c:v", "libx264", "-preset", "ultrafast"};
        // Puts the shared options before those of the clip: the silent one gets "-t 1 -c:v libx264
        // -preset ultrafast -an".
        auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), tiny.begin(), tiny.end());
            return more;
        };
        aac_ = new fs::path(test::make_clip("probe-aac", 1.0, "mp4", with({"-c:a", "aac"}), "64x64"));
        opus_ = new fs::path(test::make_clip("probe-opus", 1.0, "mkv", with({"-c:a", "libopus"}), "64x64"));
        silent_ = new fs::path(test::make_clip("probe-silent", 1.0, "mp4", with({"-an"}), "64x64"));
    }
    // Frees the path objects made in SetUpTestSuite; deleting a path does not remove the clip it
    // names.
    static void TearDownTestSuite() {
        delete aac_;
        delete opus_;
        delete silent_;
    }
    static fs::path *aac_, *opus_, *silent_;
};

fs::path *ProbeSource::aac_ = nullptr, *ProbeSource::opus_ = nullptr, *ProbeSource::silent_ = nullptr;

TEST_F(ProbeSource, WithAndWithoutFfprobeTheSameFacts) {
    const std::string ffmpeg = test::staged_ffmpeg().string();
    const std::string ffprobe = test::staged_ffprobe().string();
    struct Case {
        fs::path* clip;
        SourceAudio audio;
    } cases[] = {
        {aac_, {Kind::Present, "aac"}},
        {opus_, {Kind::Present, "opus"}},
        {silent_, {Kind::None, ""}},
    };
    for (const auto& c : cases) {
        // The second value, an empty optional, stands for a machine without ffprobe. Both rounds
        // are held to the same expectations, so the two ways of probing cannot drift apart
        // unnoticed.
        for (const auto& tool : {std::optional<std::string>(ffprobe), std::optional<std::string>()}) {
            auto probed = probe_source(ffmpeg, tool, c.clip->string(), true);
            ASSERT_TRUE(probed.ok()) << probed.error();
            const SourceFacts& f = *probed;
            EXPECT_EQ(f.audio, c.audio) << *c.clip << (tool ? " with ffprobe" : " without");
            ASSERT_TRUE(f.duration_seconds) << *c.clip;
            // Encoded audio comes in whole frames, so a container may report slightly more or less
            // than the second asked for; 0.9 to 1.1 is accepted.
            EXPECT_NEAR(*f.duration_seconds, 1.0, 0.1) << *c.clip;
        }
    }
    // An input that cannot be read is no failure of the probe: the result is ok and its facts are
    // empty. A caller must therefore look at the duration and the audio kind, not at ok() alone.
    auto probed_missing = probe_source(ffmpeg, ffprobe, "/nonexistent/clip.mp4", true);
    ASSERT_TRUE(probed_missing.ok()) << probed_missing.error();
    const SourceFacts& missing = *probed_missing;
    EXPECT_FALSE(missing.duration_seconds);
    EXPECT_EQ(missing.audio.kind, Kind::Unknown);
}

}  // namespace
}  // namespace mavrix
