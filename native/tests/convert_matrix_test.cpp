// Every container × video codec × audio choice, from a source with AAC audio, one with
// Opus audio and one without audio: the pre-flight's answer, and for every accepted
// cell a real one-second conversion through the real job that succeeds and writes what
// was asked for. The expected refusals are stated here on their own, as the muxers'
// rules, not read from the product's tables.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <tuple>

#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

enum class Source { Aac, Opus, Silent };

struct Cell {
    std::string container, vcodec, acodec;
    Source source;
};

const char* source_name(Source s) {
    switch (s) {
        case Source::Aac: return "aac_source";
        case Source::Opus: return "opus_source";
        case Source::Silent: return "no_audio";
    }
    return "";
}

void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.container << " " << c.vcodec << " " << c.acodec << " " << source_name(c.source);
}

const char* source_codec(Source s) { return s == Source::Aac ? "aac" : s == Source::Opus ? "opus" : ""; }

std::string label(const std::string& name) {
    static const std::map<std::string, std::string> kLabels{
        {"mp4", "MP4"},  {"mkv", "MKV"},          {"mov", "MOV"}, {"webm", "WEBM"}, {"h264", "H.264"},
        {"hevc", "H.265 / HEVC"}, {"vp9", "VP9"}, {"av1", "AV1"}, {"aac", "AAC"},   {"opus", "Opus"},
        {"mp3", "MP3"}};
    return kLabels.at(name);
}

// The refusal the pre-flight must give, or "" when the cell can be written.
std::string expected_refusal(const Cell& c) {
    // WebM holds VP9 and AV1 video and Opus (or Vorbis) audio only; MOV holds neither VP9,
    // AV1 nor Opus; MP4 and Matroska hold all four codecs and all three audio choices.
    const std::set<std::tuple<std::string, std::string>> no_video{
        {"webm", "h264"}, {"webm", "hevc"}, {"mov", "vp9"}, {"mov", "av1"}};
    const std::set<std::tuple<std::string, std::string>> no_audio{
        {"webm", "aac"}, {"webm", "mp3"}, {"mov", "opus"}};
    const std::string prefix = "Il contenitore " + label(c.container);
    if (no_video.count({c.container, c.vcodec})) return prefix + " non supporta il video " + label(c.vcodec);
    if (c.source == Source::Silent) return "";
    if (c.acodec == "copy") {
        if (no_audio.count({c.container, source_codec(c.source)}))
            return prefix + " non può copiare l'audio " + source_codec(c.source) +
                   " di questo file: scegli un audio da ricodificare";
        return "";
    }
    if (no_audio.count({c.container, c.acodec})) return prefix + " non supporta l'audio " + label(c.acodec);
    return "";
}

fs::path source_clip(Source s) {
    // Ten frames of 32x32: whether ffmpeg takes the pair with the product's own arguments shows
    // on a tiny picture as well, and the slowest encoder (libaom-av1) stays quick.
    const std::vector<std::string> video{"-r", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    auto with = [&](std::vector<std::string> audio) {
        audio.insert(audio.begin(), video.begin(), video.end());
        return audio;
    };
    switch (s) {
        case Source::Aac: return test::make_clip("matrix-aac", 1.0, "mp4", with({"-c:a", "aac"}), "32x32");
        case Source::Opus: return test::make_clip("matrix-opus", 1.0, "mkv", with({"-c:a", "libopus"}), "32x32");
        case Source::Silent: return test::make_clip("matrix-silent", 1.0, "mp4", with({"-an"}), "32x32");
    }
    return {};
}

struct Written {
    std::string streams;   // "video:h264 audio:aac"
    double duration = -1;  // seconds
};

// What ffprobe reads in a written file, in one run: its streams and its duration.
Written probe_written(const fs::path& file) {
    const Json report =
        Json::parse(test::ffprobe_json(file, {"-show_entries", "stream=codec_type,codec_name:format=duration"}), nullptr, false);
    Written written;
    if (report.is_discarded()) return written;
    for (const Json& stream : report.value("streams", Json::array())) {
        if (!written.streams.empty()) written.streams += " ";
        written.streams += stream.value("codec_type", "") + ":" + stream.value("codec_name", "");
    }
    if (report.contains("format") && report["format"].contains("duration"))
        written.duration = std::stod(report["format"]["duration"].get<std::string>());
    return written;
}

class Matrix : public ::testing::TestWithParam<Cell> {};

TEST_P(Matrix, ThePreflightsAnswerAndARealConversion) {
    const Cell& c = GetParam();
    TempDir dir;
    const fs::path out = dir / ("out." + c.container);
    auto app = std::make_shared<FakeApp>();
    Json request = test::request_json(source_clip(c.source), out,
                                      {{"container", c.container}, {"vcodec", c.vcodec}, {"acodec", c.acodec}});
    auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
    const std::string refusal = expected_refusal(c);
    if (!refusal.empty()) {
        ASSERT_EQ(answer.kind, CommandOutcome::Kind::Failure);
        EXPECT_EQ(answer.failure, refusal);
        EXPECT_TRUE(app->events().empty());
        EXPECT_TRUE(fs::is_empty(dir.path()));
        return;
    }
    ASSERT_TRUE(test::expect_outcome(answer));
    ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(240)));
    auto errors = app->events_named(kEventError);
    ASSERT_TRUE(errors.empty()) << errors[0].payload.dump();
    ASSERT_EQ(app->events_named(kEventDone).size(), 1u);

    std::string expected = "video:" + c.vcodec;
    const std::string audio = c.acodec == "copy" ? source_codec(c.source) : c.acodec;
    if (c.source != Source::Silent) expected += " audio:" + audio;
    const Written written = probe_written(out);
    EXPECT_EQ(written.streams, expected);
    EXPECT_NEAR(written.duration, 1.0, 0.5);  // ten frames of 0.1 s and the codecs' delays
}

std::vector<Cell> all_cells() {
    std::vector<Cell> cells;
    for (const char* container : {"mp4", "mkv", "mov", "webm"})
        for (const char* vcodec : {"h264", "hevc", "vp9", "av1"})
            for (const char* acodec : {"copy", "aac", "opus", "mp3"})
                for (Source source : {Source::Aac, Source::Opus, Source::Silent})
                    cells.push_back({container, vcodec, acodec, source});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, Matrix, ::testing::ValuesIn(all_cells()), [](const auto& info) {
    const Cell& c = info.param;
    return c.container + "_" + c.vcodec + "_" + c.acodec + "_" + source_name(c.source);
});

}  // namespace
}  // namespace mavrix
