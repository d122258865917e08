// The audio options the plan adds, against the real ffmpeg: where the plan adds none, ffmpeg
// writes the source by itself; where it adds some, ffmpeg alone fails and with them succeeds.
// So every -ac/-ar in a vector is one ffmpeg needs, and none is missing.
#include <gtest/gtest.h>

#include <ostream>

#include "convert/planning/audio_limits.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
// Named, not anonymous: the tests are compiled in unity batches.
namespace audio_limits_matrix_test {

struct Cell {
    const char* acodec;
    const char* encoder;
    const char* container;
    std::uint32_t channels;
    std::uint32_t rate;
};

std::ostream& operator<<(std::ostream& os, const Cell& c) {
    return os << c.acodec << " in " << c.container << " from " << c.channels << " channels at " << c.rate << " Hz";
}

// A fifth of a second of tone with the channels (ffmpeg's usual layout for their count) and rate.
fs::path source(std::uint32_t channels, std::uint32_t rate) {
    const std::string name = "tone-" + std::to_string(channels) + "ch-" + std::to_string(rate) + ".wav";
    return test::make_media(name, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=0.2",
                                   "-ac", std::to_string(channels), "-c:a", "pcm_s16le"});
}

bool ffmpeg_writes(const Cell& c, const std::vector<std::string>& extra, const fs::path& out) {
    std::vector<std::string> args{"-y", "-hide_banner", "-nostdin", "-i", source(c.channels, c.rate).string(), "-c:a", c.encoder};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    return test::ran(run_captured(ProcessCommand{test::staged_ffmpeg().string(), args}, false, true)).status.success();
}

TEST(AudioLimitsMatrix, EachOptionIsOneFfmpegNeeds) {
    const Cell cells[] = {
        {"mp3", "libmp3lame", "mkv", 6, 48000},  {"mp3", "libmp3lame", "mp4", 2, 96000},
        {"mp3", "libmp3lame", "mkv", 1, 8000},   {"mp3", "libmp3lame", "mp4", 2, 22050},
        {"mp3", "libmp3lame", "mp4", 1, 8000},   {"opus", "libopus", "webm", 2, 44100},
        {"opus", "libopus", "mkv", 6, 22050},    {"opus", "libopus", "mkv", 16, 48000},
        {"aac", "aac", "mp4", 2, 96000},         {"aac", "aac", "mov", 6, 8000},
        {"aac", "aac", "mkv", 24, 48000},
    };
    test::TempDir dir;
    for (const Cell& c : cells) {
        MediaStream track;
        track.kind = StreamKind::Audio;
        track.channels = c.channels;
        track.sample_rate = c.rate;
        const auto plan = plan_audio_limits(c.acodec, c.container, {&track}, false);
        const fs::path out = dir / (std::string("out.") + c.container);
        EXPECT_EQ(ffmpeg_writes(c, {}, out), plan.args.empty()) << c;
        if (!plan.args.empty()) {
            EXPECT_TRUE(ffmpeg_writes(c, plan.args, out)) << c;
        }
    }
}

}  // namespace audio_limits_matrix_test
}  // namespace mavrix
