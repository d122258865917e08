// Inputs with many tracks × the four containers × "Copia" and the container's usual encoded
// audio, through the real pre-flight and job: every refused cell answers before encoding with
// its text, and every written file holds exactly the chosen tracks (ffprobe), with their
// languages, titles and default flags, and the chapters when they are kept. The expectations
// are stated here from what each input holds, not read from the product's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "commands/dispatcher.hpp"
#include "convert/planning/output_plan.hpp"
#include "convert/planning/stream_plan.hpp"
#include "host/events.hpp"
#include "probe/ffprobe_report.hpp"
#include "probe/probe_media.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/track_media.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
// Named, not anonymous: the tests are compiled in unity batches.
namespace tracks_matrix_test {

using test::FakeApp;
using test::TempDir;

enum class Input { Tracks, TracksChosen, TextSubtitleMp4, PictureSubtitle, PictureSubtitleLeftOut, Silent, AudioOnly, DataStream };

struct Cell {
    Input input;
    std::string container;
    bool copy;
};

const char* input_name(Input i) {
    switch (i) {
        case Input::Tracks: return "two_languages_srt_chapters";
        case Input::TracksChosen: return "english_only_no_subtitles_no_metadata";
        case Input::TextSubtitleMp4: return "mp4_text_subtitle";
        case Input::PictureSubtitle: return "picture_subtitle_font";
        case Input::PictureSubtitleLeftOut: return "picture_subtitle_left_out";
        case Input::Silent: return "no_audio";
        case Input::AudioOnly: return "audio_only";
        case Input::DataStream: return "data_stream";
    }
    return "";
}

void PrintTo(const Cell& c, std::ostream* os) { *os << input_name(c.input) << " " << c.container << (c.copy ? " copy" : " encoded"); }

fs::path input_file(Input i) {
    switch (i) {
        case Input::Tracks:
        case Input::TracksChosen: return test::tracks_mkv();
        case Input::TextSubtitleMp4: return test::text_subtitle_mp4();
        case Input::PictureSubtitle:
        case Input::PictureSubtitleLeftOut: return test::picture_subtitle_mkv();
        case Input::Silent: return test::silent_mp4();
        case Input::AudioOnly: return test::audio_only_mka();
        case Input::DataStream: return test::data_stream_mov();
    }
    return {};
}

// One track as the output must show it.
struct Track {
    std::string kind, codec, language, title;
    bool is_default = false;
    bool operator==(const Track&) const = default;
};

void PrintTo(const Track& t, std::ostream* os) {
    *os << t.kind << ":" << t.codec << ":" << t.language << ":" << t.title << (t.is_default ? ":default" : "");
}

struct Expected {
    std::string refusal;  // empty: written
    std::vector<Track> tracks;
    std::uint64_t chapters = 0;
    bool title = false;  // the file's title
};

std::string encoded_audio(const std::string& container) { return container == "webm" ? "opus" : "aac"; }
std::string video_codec(const std::string& container) { return container == "webm" ? "vp9" : "h264"; }

// The text subtitle form of each container; MKV keeps SubRip as it is and writes other text as SubRip.
std::string text_subtitle(const std::string& container, const std::string& source) {
    if (container == "mkv") return "subrip";
    if (container == "webm") return "webvtt";
    (void)source;
    return "mov_text";
}

std::string label(const std::string& container) {
    return container == "mp4" ? "MP4" : container == "mkv" ? "MKV" : container == "mov" ? "MOV" : "WEBM";
}

Expected expected(const Cell& c) {
    Expected e;
    const std::string video = video_codec(c.container);
    const std::string audio = c.copy ? "aac" : encoded_audio(c.container);
    const bool webm_copy = c.container == "webm" && c.copy;  // WebM holds no AAC
    const std::string no_aac_copy =
        "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare";
    switch (c.input) {
        case Input::AudioOnly:
            // Its audio alone, as ffmpeg's own choice writes it: MP4 marks its one track the
            // default one, MKV leaves the source's flags.
            e.tracks = {{"audio", audio, "", "", c.container != "mkv"}};
            return e;
        case Input::Tracks:
            if (webm_copy) { e.refusal = no_aac_copy; return e; }
            e.tracks = {{"video", video, "", ""},
                        {"audio", audio, "ita", "Italiano", true},
                        {"audio", audio, "eng", "English", false},
                        {"subtitle", text_subtitle(c.container, "subrip"), "ita", "Italiano", false}};
            e.chapters = 2;
            e.title = true;
            return e;
        case Input::TracksChosen:
            if (webm_copy) { e.refusal = no_aac_copy; return e; }
            // The one track left becomes the default one.
            e.tracks = {{"video", video, "", ""}, {"audio", audio, "eng", "English", true}};
            return e;
        case Input::TextSubtitleMp4:
            if (webm_copy) { e.refusal = no_aac_copy; return e; }
            // ffmpeg's MP4 muxer made the source's subtitle the default one, and it stays so.
            e.tracks = {{"video", video, "", ""}, {"audio", audio, "", "", true},
                        {"subtitle", text_subtitle(c.container, "mov_text"), "eng", "", true}};
            return e;
        case Input::PictureSubtitle:
            if (c.container != "mkv") {
                e.refusal = "Il contenitore " + label(c.container) +
                            " non può contenere i sottotitoli immagine (traccia 2, PGS): scegli MKV o togli la traccia";
                return e;
            }
            e.tracks = {{"video", video, "", ""}, {"audio", audio, "", "", true},
                        {"subtitle", "hdmv_pgs_subtitle", "eng", "", false}, {"attachment", "ttf", "", ""}};
            return e;
        case Input::PictureSubtitleLeftOut:
            if (webm_copy) { e.refusal = no_aac_copy; return e; }
            e.tracks = {{"video", video, "", ""}, {"audio", audio, "", "", true}};
            if (c.container == "mkv") e.tracks.push_back({"attachment", "ttf", "", ""});
            return e;
        case Input::Silent: e.tracks = {{"video", video, "", ""}}; return e;
        case Input::DataStream:
            if (webm_copy) { e.refusal = no_aac_copy; return e; }
            e.tracks = {{"video", video, "", ""}, {"audio", audio, "", "", true}};
            return e;
    }
    return e;
}

Json choice_of(Input i) {
    if (i == Input::TracksChosen)
        return {{"audio_tracks", Json::array({2})}, {"subtitle_tracks", Json::array()}, {"keep_chapters_metadata", false}};
    if (i == Input::PictureSubtitleLeftOut) return {{"subtitle_tracks", Json::array()}};
    return Json::object();
}

// The output's tracks as ffprobe lists them (data tracks the muxers add, such as MP4's chapter
// text or MOV's timecode, are not tracks of the user's); the title is the handler name in MP4
// and MOV, where ffmpeg's own default names count as none.
std::vector<Track> output_tracks(const fs::path& file, const std::string& container, std::uint64_t& chapters,
                                 bool& title) {
    Json report = Json::parse(test::ffprobe_json(file, {"-show_format", "-show_streams", "-show_chapters"}));
    chapters = report["chapters"].size();
    title = report["format"].contains("tags") && report["format"]["tags"].contains("title");
    std::vector<Track> out;
    for (const Json& s : report["streams"]) {
        const std::string kind = s.value("codec_type", "");
        if (kind == "data") continue;
        Track t{kind, s.value("codec_name", ""), "", ""};
        Json tags = s.value("tags", Json::object());
        if (kind == "audio" || kind == "subtitle") {
            t.language = tags.value("language", "");
            if (t.language == "und") t.language = "";  // MP4 and MOV write "und" for no language
            const bool by_handler = container == "mp4" || container == "mov";
            t.title = by_handler ? tags.value("handler_name", "") : tags.value("title", "");
            if (t.title == "SoundHandler" || t.title == "SubtitleHandler") t.title = "";
        }
        if (kind == "audio") t.is_default = s["disposition"].value("default", 0) == 1;
        if (kind == "subtitle") t.is_default = s["disposition"].value("default", 0) == 1;
        out.push_back(t);
    }
    return out;
}

class TracksMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(TracksMatrix, ThePreflightsAnswerAndTheTracksWritten) {
    const Cell& c = GetParam();
    const Expected want = expected(c);
    TempDir dir;
    const fs::path out = dir / ("out." + c.container);
    auto app = std::make_shared<FakeApp>();
    Json request = test::request_json(input_file(c.input), out,
                                      {{"container", c.container},
                                       {"vcodec", video_codec(c.container)},
                                       {"acodec", c.copy ? "copy" : encoded_audio(c.container)},
                                       {"video_bitrate_kbps", 200}});
    const Json choice = choice_of(c.input);
    for (const auto& [k, v] : choice.items()) request[k] = v;
    auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
    if (!want.refusal.empty()) {
        ASSERT_EQ(answer.kind, CommandOutcome::Kind::Failure);
        EXPECT_EQ(answer.failure, want.refusal);
        EXPECT_TRUE(app->events().empty());
        EXPECT_TRUE(fs::is_empty(dir.path()));
        return;
    }
    ASSERT_TRUE(test::expect_outcome(answer));
    ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(240)));
    auto errors = app->events_named(kEventError);
    ASSERT_TRUE(errors.empty()) << errors[0].payload.dump();

    std::uint64_t chapters = 0;
    bool title = false;
    auto got = output_tracks(out, c.container, chapters, title);
    // Subtitle default flags are the source's (none of these inputs marks one); the video's
    // is each muxer's own business.
    for (auto& t : got)
        if (t.kind == "video" || t.kind == "attachment") t.is_default = false;
    // MP4 and MOV mark the first track of each kind as the default one when none is.
    std::vector<Track> tracks = want.tracks;
    if (c.container == "mp4" || c.container == "mov") {
        auto first = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.kind == "subtitle"; });
        if (first != tracks.end()) first->is_default = true;
    }
    EXPECT_EQ(got, tracks);
    EXPECT_EQ(chapters, want.chapters);
    EXPECT_EQ(title, want.title);
}

// Every container with "Copia" and an encoded audio for the inputs with tracks to keep; the
// inputs that plan nothing (no audio, a data stream, no video) once or a few times: their
// answer does not depend on the container.
std::vector<Cell> all_cells() {
    std::vector<Cell> cells;
    for (Input input : {Input::Tracks, Input::TracksChosen, Input::TextSubtitleMp4, Input::PictureSubtitle,
                        Input::PictureSubtitleLeftOut})
        for (const char* container : {"mp4", "mkv", "mov", "webm"})
            for (bool copy : {true, false}) cells.push_back({input, container, copy});
    for (const char* container : {"mp4", "mkv", "mov", "webm"}) cells.push_back({Input::DataStream, container, true});
    cells.push_back({Input::Silent, "mp4", true});
    cells.push_back({Input::Silent, "webm", false});
    cells.push_back({Input::AudioOnly, "mkv", true});
    cells.push_back({Input::AudioOnly, "mp4", false});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, TracksMatrix, ::testing::ValuesIn(all_cells()), [](const auto& info) {
    const Cell& c = info.param;
    return std::string(input_name(c.input)) + "_" + c.container + (c.copy ? "_copy" : "_encoded");
});

// Runs one request through the real pre-flight and job; the job's final event must be done.
void convert(const std::shared_ptr<FakeApp>& app, const Json& request) {
    auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
    ASSERT_TRUE(test::expect_outcome(answer));
    ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(240)));
    auto errors = app->events_named(kEventError);
    ASSERT_TRUE(errors.empty()) << errors[0].payload.dump();
}

// Two passes asked for a file without video: one pass, and the log says why; a size to fit
// in is refused before anything runs.
TEST(TracksWithoutVideo, TwoPassesBecomeOneAndASizeIsRefused) {
    TempDir dir;
    const fs::path out = dir / "out.mp4";
    Json request = test::request_json(test::audio_only_mka(), out,
                                      {{"acodec", "aac"}, {"video_bitrate_kbps", 200}, {"pass_count", 2}});
    auto app = std::make_shared<FakeApp>();
    convert(app, request);
    std::vector<std::string> logged;
    for (const auto& e : app->events_named(kEventLog)) logged.push_back(e.payload.get<std::string>());
    EXPECT_NE(std::find(logged.begin(), logged.end(), kNoVideoOnePassText), logged.end());
    std::uint64_t chapters = 0;
    bool title = false;
    EXPECT_EQ(output_tracks(out, "mp4", chapters, title), (std::vector<Track>{{"audio", "aac", "", "", true}}));

    request["pass_count"] = 1;
    request["target_size_mb"] = 1;
    request["output_path"] = (dir / "sized.mp4").string();
    auto sized = std::make_shared<FakeApp>();
    auto answer = dispatch(sized, "start_conversion", Json{{"request", request}});
    ASSERT_EQ(answer.kind, CommandOutcome::Kind::Failure);
    EXPECT_EQ(answer.failure, kTargetSizeNoVideoText);
    EXPECT_FALSE(fs::exists(dir / "sized.mp4"));
}

// Each ISO 639-2 language with two codes, in either spelling, through a real MOV: the file
// read back names the language in the code ffmpeg's QuickTime table keeps.
TEST(TracksInMov, EveryLanguageWithTwoCodesKeepsItsLanguage) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"}, {"cze", "ces"}, {"dut", "nld"},
        {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"}, {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"may", "msa"},
        {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
    };
    std::vector<std::string> codes{"ita"};
    for (const auto& [bibliographic, terminologic] : pairs) codes.insert(codes.end(), {bibliographic, terminologic});
    TempDir dir;
    const fs::path out = dir / "out.mov";
    auto app = std::make_shared<FakeApp>();
    convert(app, Json{{"input_path", test::languages_mkv(codes).string()}, {"output_path", out.string()},
                      {"container", "mov"}, {"hw", "none"}, {"vcodec", "h264"}, {"acodec", "copy"},
                      {"video_bitrate_kbps", 200}});
    std::uint64_t chapters = 0;
    bool title = false;
    auto got = output_tracks(out, "mov", chapters, title);
    ASSERT_EQ(got.size(), codes.size() + 1);
    EXPECT_EQ(got[1].language, "ita");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string& kept = got[2 + 2 * i].language;
        // Both spellings come out as the same code, one of the pair.
        EXPECT_EQ(got[3 + 2 * i].language, kept) << pairs[i].first << "/" << pairs[i].second;
        EXPECT_TRUE(kept == pairs[i].first || kept == pairs[i].second) << kept;
    }
}

}  // namespace tracks_matrix_test
}  // namespace mavrix
