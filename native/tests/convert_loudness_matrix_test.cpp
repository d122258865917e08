// Real conversions through start_conversion, hardware "none", of tiny clips with generated
// sound:
// - "Volume uniforme": speech-like sound made quiet and loud and pink-noise "music", each to two
//   targets, read back with ffmpeg's ebur128 (true peak on): the integrated loudness within
//   0.5 LU of the target and the true peak at or under -1 dBTP, at the source's sample rate;
//   a gain the peak stops short says so and keeps the peak; two tracks each get their own gain.
// - "Dimensione massima" with the sound first: silence, a pure tone and pink noise never exceed
//   the size, and the audio's real size is what the video's rate is planned from. On clips this
//   small the encoders' own accuracy over 30 frames and the rate a size keeps (the default
//   quality's, never inflated) decide how near the size they land: the ratio is recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>

#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"
#include "tools/private_dir.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix::loudness_cells {
namespace {

// Vowel-like harmonics under a syllable envelope: a crest of about 13 dB, as speech has.
constexpr const char* kSpeech =
    "(sin(2*PI*140*t)+0.6*sin(2*PI*280*t+1)+0.4*sin(2*PI*420*t+2)+0.2*sin(2*PI*1130*t))*(0.55+0.45*sin(2*PI*3.1*t))";

struct Sound {
    const char* name;
    std::string source;  // lavfi audio source
    int rate;
};

const Sound kQuietSpeech{"quiet_speech", "aevalsrc='0.004*" + std::string(kSpeech) + "':s=48000:d=3", 48000};
const Sound kLoudSpeech{"loud_speech", "aevalsrc='0.4*" + std::string(kSpeech) + "':s=48000:d=3", 48000};
const Sound kPinkMusic{"pink_music", "anoisesrc=d=3:c=pink:a=0.5:r=44100", 44100};
const Sound kSilence{"silence", "anullsrc=r=48000:cl=stereo:d=3", 48000};
const Sound kTone{"tone", "sine=f=440:r=48000:d=3", 48000};

// Three seconds of a noisy picture at 10 fps (noise fills the rate it is given) with the sound.
fs::path clip_with(const Sound& sound, const std::vector<std::string>& more_sound = {},
                   const std::string& size = "64x48") {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10:duration=3,noise=alls=25:allf=t",
                                  "-f", "lavfi", "-i", sound.source};
    std::string name = std::string(sound.name) + "_" + size;
    for (std::size_t i = 0; i < more_sound.size(); ++i) {
        args.insert(args.end(), {"-f", "lavfi", "-i", more_sound[i]});
        name += "_plus";
    }
    args.insert(args.end(), {"-map", "0:v"});
    for (std::size_t i = 0; i <= more_sound.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-c:a", "pcm_s16le"});
    return test::make_media(name + ".mkv", args);
}

// Runs a request to its final event; the error text ("" after success) and the log.
std::string convert(const Json& request, std::vector<std::string>& log) {
    auto app = std::make_shared<test::FakeApp>();
    auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
    if (answer.kind != CommandOutcome::Kind::Value) return "refused: " + answer.failure;
    EXPECT_TRUE(app->wait_for_final(std::chrono::seconds(600)));
    for (const auto& e : app->events_named(kEventLog)) log.push_back(e.payload.get<std::string>());
    auto errors = app->events_named(kEventError);
    return errors.empty() ? "" : errors[0].payload.get<std::string>();
}

struct Loudness {
    double integrated = 0;
    double peak = 0;
};

// ebur128's summary of one audio track of a file.
Loudness read_loudness(const fs::path& file, int track) {
    ProcessCommand cmd{test::staged_ffmpeg().string(),
                       {"-hide_banner", "-nostats", "-i", file.string(), "-map", "0:a:" + std::to_string(track), "-af",
                        "ebur128=peak=true", "-f", "null", "-"}};
    auto run = run_captured(cmd, false, true);
    EXPECT_TRUE(run && run->status.success());
    if (!run) return {};
    const std::string& err = run->err;
    const auto summary = err.rfind("Summary:");
    std::smatch i, peak;
    const std::string tail = summary == std::string::npos ? "" : err.substr(summary);
    if (!std::regex_search(tail, i, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")) ||
        !std::regex_search(tail, peak, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"))) {
        ADD_FAILURE() << "no summary in " << tail;
        return {};
    }
    return {std::stod(i[1]), std::stod(peak[1])};
}

int sample_rate(const fs::path& file, int track) {
    const Json info = Json::parse(test::ffprobe_json(file, {"-show_streams", "-select_streams", "a:" + std::to_string(track)}));
    return std::atoi(info["streams"][0]["sample_rate"].get<std::string>().c_str());
}

struct LoudnessCell {
    const Sound* sound;
    double target;
    bool peak_limited;
};

void PrintTo(const LoudnessCell& c, std::ostream* os) { *os << c.sound->name << " to " << c.target; }

class LoudnessTargets : public ::testing::TestWithParam<LoudnessCell> {};

TEST_P(LoudnessTargets, MetWithinHalfAUnitAndThePeakKept) {
    const LoudnessCell& c = GetParam();
    test::TempDir dir;
    const fs::path out = dir / "out.mp4";
    std::vector<std::string> log;
    ASSERT_EQ(convert(test::request_json(clip_with(*c.sound), out, {{"acodec", "aac"}, {"loudness_lufs", c.target}}), log),
              "");
    const Loudness got = read_loudness(out, 0);
    RecordProperty("integrated", std::to_string(got.integrated));
    RecordProperty("peak", std::to_string(got.peak));
    EXPECT_LE(got.peak, -1.0);
    EXPECT_EQ(sample_rate(out, 0), c.sound->rate);
    bool told = false, limited = false;
    for (const auto& line : log) {
        told = told || line.starts_with("Volume uniforme: misurato ");
        limited = limited || line.find("il picco non consente") != std::string::npos;
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(limited, c.peak_limited);
    // A gain the peak stops short is below the target, never above it.
    if (c.peak_limited) EXPECT_LT(got.integrated, c.target);
    else EXPECT_NEAR(got.integrated, c.target, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Sounds, LoudnessTargets,
                         ::testing::Values(LoudnessCell{&kQuietSpeech, -16, false}, LoudnessCell{&kQuietSpeech, -23, false},
                                           LoudnessCell{&kLoudSpeech, -16, false}, LoudnessCell{&kLoudSpeech, -23, false},
                                           LoudnessCell{&kPinkMusic, -16, false}, LoudnessCell{&kPinkMusic, -23, false},
                                           LoudnessCell{&kPinkMusic, -14, true}),
                         [](const auto& info) {
                             return std::string(info.param.sound->name) + "_" +
                                    std::to_string(static_cast<int>(-info.param.target));
                         });

TEST(LoudnessTracks, EveryKeptTrackGetsItsOwnGain) {
    test::TempDir dir;
    const fs::path out = dir / "out.mkv";
    std::vector<std::string> log;
    ASSERT_EQ(convert(test::request_json(clip_with(kQuietSpeech, {kPinkMusic.source}), out,
                                         {{"container", "mkv"}, {"acodec", "opus"}, {"loudness_lufs", -23}}),
                      log),
              "");
    for (int track : {0, 1}) EXPECT_NEAR(read_loudness(out, track).integrated, -23, 0.5) << track;
    int told = 0;
    for (const auto& line : log) told += line.starts_with("Volume uniforme, traccia audio ");
    EXPECT_EQ(told, 2);
}

struct SizeCell {
    const Sound* sound;
    double lowest_ratio;  // what this sound reaches at least (measured: silence 0.81, tone 0.96, pink 0.95)
};

void PrintTo(const SizeCell& c, std::ostream* os) { *os << c.sound->name; }

class SoundFirstSizes : public ::testing::TestWithParam<SizeCell> {};

TEST_P(SoundFirstSizes, NeverOverTheSizeAndPlannedFromTheRealAudio) {
    const SizeCell& c = GetParam();
    test::TempDir dir;
    // A private folder of this case's own: other cases' jobs do not show in it.
    test::TempDir temp;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    const fs::path out = dir / "out.mp4";
    std::vector<std::string> log;
    ASSERT_EQ(convert(test::request_json(clip_with(*c.sound, {}, "320x240"), out,
                                         {{"acodec", "aac"}, {"audio_bitrate_kbps", 64}, {"target_size_mb", 0.08}}),
                      log),
              "");
    const double ratio = static_cast<double>(fs::file_size(out)) / 80'000;
    RecordProperty("ratio", std::to_string(ratio));
    bool first = false;
    for (const auto& line : log) first = first || line.starts_with("Audio codificato per primo: ");
    EXPECT_TRUE(first);
    EXPECT_LE(ratio, 1.0);
    EXPECT_GE(ratio, c.lowest_ratio);
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), out) << "left behind";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(private_temp_dir_path(), ec))
        EXPECT_EQ(e.path().filename().string().find("vexo_passlog_"), std::string::npos) << "left behind: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundFirstSizes,
                         ::testing::Values(SizeCell{&kSilence, 0.75}, SizeCell{&kTone, 0.9}, SizeCell{&kPinkMusic, 0.9}),
                         [](const auto& info) { return std::string(info.param.sound->name); });

}  // namespace
}  // namespace mavrix::loudness_cells
