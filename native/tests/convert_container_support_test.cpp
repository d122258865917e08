// What each container holds: the refusal texts, and every cell of the three tables checked
// against the real ffmpeg (a stream copy of a generated source into each container), so
// the tables cannot drift from the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

#include "convert/planning/container_support.hpp"
#include "support/fixtures.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {

// Rows appear by name in test output.
void PrintTo(const SupportRow& row, std::ostream* os) { *os << row.name; }

namespace {

using test::TempDir;
using Kind = SourceAudio::Kind;

// A source whose audio is known to be there, with its codec as ffprobe names it. The codec may be
// empty, which one case below uses for a track that could not be named.
SourceAudio with_audio(const std::string& codec) { return SourceAudio{Kind::Present, codec}; }

TEST(ContainerChecks, RefusalTextsNameThePairAsThePageShowsIt) {
    struct Case {
        const char* container;
        const char* vcodec;
        const char* text;  // "" when accepted
    } video[] = {
        {"webm", "h264", "Il contenitore WEBM non supporta il video H.264"},
        {"webm", "hevc", "Il contenitore WEBM non supporta il video H.265 / HEVC"},
        {"mov", "vp9", "Il contenitore MOV non supporta il video VP9"},
        {"mov", "av1", "Il contenitore MOV non supporta il video AV1"},
        {"webm", "vp9", ""}, {"webm", "av1", ""}, {"mp4", "vp9", ""}, {"mp4", "av1", ""},
        {"mkv", "hevc", ""}, {"mov", "hevc", ""},
        {"WEBM", "h264", ""},  // not a container of ours: left to ffmpeg
        {"webm", "H264", ""},  // not a codec of ours (the encoder choice refuses it earlier)
    };
    for (const auto& c : video) {
        auto r = check_container_video(c.container, c.vcodec);
        EXPECT_EQ(r ? std::string() : r.error(), c.text) << c.container << " " << c.vcodec;
    }

    // The source matters in two ways. For an encoded choice only its presence counts: MP3 in WebM
    // is refused over an AAC track and accepted when there is no audio. For copy its codec
    // decides: WebM takes Opus and Vorbis as they are but not AAC.
    struct AudioCase {
        const char* container;
        const char* acodec;
        SourceAudio source;
        const char* text;
    } audio[] = {
        {"webm", "mp3", with_audio("aac"), "Il contenitore WEBM non supporta l'audio MP3"},
        {"webm", "aac", with_audio("opus"), "Il contenitore WEBM non supporta l'audio AAC"},
        {"mov", "opus", with_audio("aac"), "Il contenitore MOV non supporta l'audio Opus"},
        {"webm", "copy", with_audio("aac"),
         "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare"},
        {"mp4", "copy", with_audio("pcm_s16le"),
         "Il contenitore MP4 non può copiare l'audio pcm_s16le di questo file: scegli un audio da ricodificare"},
        {"mov", "copy", with_audio("opus"),
         "Il contenitore MOV non può copiare l'audio opus di questo file: scegli un audio da ricodificare"},
        {"webm", "copy", with_audio("opus"), ""},
        {"webm", "copy", with_audio("vorbis"), ""},
        {"mkv", "copy", with_audio("flac"), ""},
        {"webm", "opus", with_audio("aac"), ""},
        {"mp4", "opus", with_audio("aac"), ""},
        // Nothing to write, or nothing known: never refused.
        {"webm", "mp3", SourceAudio{Kind::None, ""}, ""},
        {"webm", "copy", SourceAudio{Kind::None, ""}, ""},
        {"webm", "aac", SourceAudio{Kind::Unknown, ""}, ""},
        {"webm", "copy", SourceAudio{Kind::Unknown, ""}, ""},
        // Names outside the tables are left to ffmpeg.
        {"webm", "copy", with_audio("atrac3"), ""},
        {"webm", "copy", with_audio(""), ""},
        {"webm", "flac", with_audio("aac"), ""},
        {"avi", "copy", with_audio("aac"), ""},
    };
    for (const auto& c : audio) {
        auto r = check_container_audio(c.container, c.acodec, c.source);
        EXPECT_EQ(r ? std::string() : r.error(), c.text) << c.container << " " << c.acodec << " " << c.source.codec;
    }
}

// The answer is true when some source could lead to a refusal, not when this one does. Copy into
// MKV needs the source because the codec decides; MP3 in WebM needs it because a file without
// audio is accepted. Opus in WebM is held whatever the source is, so probing it would be wasted
// work.
TEST(ContainerChecks, TheSourceAudioIsLearntOnlyWhenTheCheckCanRefuse) {
    struct Case {
        const char* container;
        const char* acodec;
        bool needed;
    } cases[] = {
        {"mp4", "copy", true},  {"mkv", "copy", true},  {"webm", "copy", true}, {"webm", "mp3", true},
        {"mov", "opus", true},  {"webm", "opus", false}, {"mp4", "aac", false},  {"mkv", "mp3", false},
        {"avi", "copy", false}, {"webm", "flac", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_check_needs_source(c.container, c.acodec), c.needed) << c.container << " " << c.acodec;
}

// ---- Every cell against the real ffmpeg ----

std::string param_name(std::string_view name) {
    // gtest takes only letters, digits and underscores in the name of a parameterised test. Two
    // rows that differ only in a replaced character would end up with the same name, which gtest
    // rejects.
    std::string out;
    // The cast matters: std::isalnum has undefined behaviour for a negative char.
    for (char c : name) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out;
}

// Runs the staged ffmpeg; true when it exits with 0. Output is discarded.
bool ffmpeg_accepts(const std::vector<std::string>& args) {
    // -y lets a run replace an existing file instead of stopping to ask, and -nostdin keeps ffmpeg
    // from reading the test's own input. These options go first and the caller's arguments follow,
    // ending with the output path.
    ProcessCommand cmd{test::staged_ffmpeg().string(), {"-y", "-hide_banner", "-loglevel", "error", "-nostdin"}};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    // A run that could not start fails the test rather than reading as a refusal.
    return test::ran(run_captured(cmd, false, false)).status.success();
}

// The codec of the first stream of a kind (a transport stream lists it twice: in its
// program and on its own).
std::string first_codec(const fs::path& media, const char* selector) {
    // With the wrappers and keys switched off, ffprobe prints the bare codec name, one to a line,
    // so no parsing is needed beyond cutting at the first newline.
    std::string out = run_and_capture_stdout(ProcessCommand{test::staged_ffprobe().string(),
                                                            {"-v", "error", "-select_streams", selector, "-show_entries",
                                                             "stream=codec_name", "-of",
                                                             "default=noprint_wrappers=1:nokey=1", media.string()}})
                          .value_or("");
    // Without a newline the whole text is returned. A probe that failed gives an empty string,
    // which then shows up as a mismatch with the row's name in the caller.
    return out.substr(0, out.find('\n'));
}

// For each container of the row: does ffmpeg write `args` + out.<container>?
void expect_row_matches_ffmpeg(const SupportRow& row, const fs::path& dir, const std::vector<std::string>& args) {
    // The columns and the row's cells are matched by position, so holds[i] must stand for the
    // container in columns[i]. Reordering one without the other would make the tables answer for
    // the wrong container.
    const auto columns = container_columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The container's name is also the file extension, and from it ffmpeg picks the muxer.
        const fs::path out = dir / ("out." + std::string(columns[i].container));
        std::vector<std::string> all = args;
        all.push_back(out.string());
        // The comparison works in both directions: a cell that says yes must be written and a cell
        // that says no must be turned down. EXPECT lets the loop go on, so one run shows each
        // wrong cell of the row.
        EXPECT_EQ(ffmpeg_accepts(all), row.holds[i]) << row.name << " in " << columns[i].container;
    }
}

// The fixture has no state; it exists to pass one row of the video table to each test. The audio
// and copy tables have fixtures of the same shape, so their tests appear under separate names.
class VideoTable : public ::testing::TestWithParam<SupportRow> {};

TEST_P(VideoTable, EachContainerAsFfmpegWritesIt) {
    // Table names are codecs while ffmpeg wants encoders, hence the map. at() throws for a name it
    // lacks, so a row added to the video table fails here until its encoder is listed.
    static const std::map<std::string_view, std::string> kEncoder{
        {"h264", "libx264"}, {"hevc", "libx265"}, {"vp9", "libvpx-vp9"}, {"av1", "libaom-av1"}};
    const SupportRow& row = GetParam();
    TempDir dir;
    const fs::path source = dir / "source.mkv";
    // Three frames of 32x32 are enough to fill a stream and keep the slow encoders quick. The
    // source is encoded once, and the containers then only receive a copy of it.
    ASSERT_TRUE(ffmpeg_accepts({"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=3:duration=1", "-c:v",
                                kEncoder.at(row.name), source.string()}));
    // Confirms that the file really holds the codec the row speaks about. Otherwise the copies
    // that follow would be judging some other codec under this name.
    ASSERT_EQ(first_codec(source, "v:0"), row.name);
    // Copying leaves the encoder out of the question: a failure here comes from the container and
    // not from the encoding.
    expect_row_matches_ffmpeg(row, dir.path(), {"-i", source.string(), "-map", "0:v", "-c:v", "copy"});
}

// begin and end come from two separate calls, so the table function has to refer to the same
// storage each time. The last argument turns the row's name into the test's suffix in place of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Rows, VideoTable, ::testing::ValuesIn(video_support_table().begin(), video_support_table().end()),
                         [](const auto& info) { return param_name(info.param.name); });

class AudioTable : public ::testing::TestWithParam<SupportRow> {};

// The audio choices with the encoder and bitrate the conversion uses.
TEST_P(AudioTable, EachContainerAsFfmpegWritesIt) {
    // Unlike the video rows, these encode straight into each container, with no intermediate file.
    // As above, at() makes a new row fail until it has arguments here.
    static const std::map<std::string_view, std::vector<std::string>> kArgs{
        {"aac", {"-c:a", "aac", "-b:a", "192k"}},
        {"opus", {"-c:a", "libopus", "-b:a", "160k"}},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}}};
    const SupportRow& row = GetParam();
    TempDir dir;
    // The tone is generated at 48 kHz, a rate that AAC, Opus and MP3 all take as it is, so no cell
    // is decided by a missing resampling.
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};
    const auto& encode = kArgs.at(row.name);
    args.insert(args.end(), encode.begin(), encode.end());
    expect_row_matches_ffmpeg(row, dir.path(), args);
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioTable, ::testing::ValuesIn(audio_support_table().begin(), audio_support_table().end()),
                         [](const auto& info) { return param_name(info.param.name); });

// How to make a one-second source holding each codec of the copy table.
struct SourceRecipe {
    // Kept apart from the encoder because the two can differ: dts is made by dca, and ra_144 by
    // real_144. This one must equal the row's name in the copy table.
    std::string_view codec;  // as ffprobe names it
    std::string_view encoder;
    // Chooses the container of the source, which must itself be able to carry the codec. Most rows
    // use mkv; codecs made in another one name it here, for example nut for the planar PCM kinds.
    std::string_view extension;
    // A rate the encoder accepts. The speech codecs stand at 8000 Hz with one channel, while
    // pcm_s24daud stands at 96000 Hz with six.
    int sample_rate;
    int channels;
};

// Looked up by codec, so the order has no effect; it is alphabetical for the reader. A codec added
// to the copy table needs an entry here, or the next test fails.
constexpr SourceRecipe kRecipes[] = {
    {"aac", "aac", "mkv", 48000, 2},
    {"ac3", "ac3", "mkv", 48000, 2},
    {"adpcm_adx", "adpcm_adx", "adx", 48000, 2},
    {"adpcm_g722", "g722", "mkv", 16000, 1},
    {"adpcm_g726", "g726", "mkv", 8000, 1},
    {"adpcm_ima_qt", "adpcm_ima_qt", "mov", 48000, 2},
    {"adpcm_ima_wav", "adpcm_ima_wav", "mkv", 48000, 2},
    {"adpcm_ms", "adpcm_ms", "mkv", 48000, 2},
    {"adpcm_swf", "adpcm_swf", "mkv", 44100, 2},
    {"adpcm_yamaha", "adpcm_yamaha", "mkv", 48000, 2},
    {"alac", "alac", "mkv", 48000, 2},
    {"aptx", "aptx", "aptx", 48000, 2},
    {"codec2", "libcodec2", "c2", 8000, 1},
    {"comfortnoise", "comfortnoise", "nut", 48000, 1},
    {"dfpwm", "dfpwm", "mkv", 48000, 2},
    {"dts", "dca", "mkv", 48000, 2},
    {"eac3", "eac3", "mkv", 48000, 2},
    {"flac", "flac", "mkv", 48000, 2},
    {"g723_1", "g723_1", "mkv", 8000, 1},
    {"gsm_ms", "libgsm_ms", "mkv", 8000, 1},
    {"mlp", "mlp", "mkv", 48000, 2},
    {"mp2", "mp2", "mkv", 48000, 2},
    {"mp3", "libmp3lame", "mkv", 48000, 2},
    {"nellymoser", "nellymoser", "flv", 44100, 1},
    {"opus", "libopus", "mkv", 48000, 2},
    {"pcm_alaw", "pcm_alaw", "mkv", 8000, 1},
    {"pcm_bluray", "pcm_bluray", "m2ts", 48000, 2},
    {"pcm_dvd", "pcm_dvd", "vob", 48000, 2},
    {"pcm_f32be", "pcm_f32be", "nut", 48000, 2},
    {"pcm_f32le", "pcm_f32le", "mkv", 48000, 2},
    {"pcm_f64be", "pcm_f64be", "nut", 48000, 2},
    {"pcm_f64le", "pcm_f64le", "mkv", 48000, 2},
    {"pcm_mulaw", "pcm_mulaw", "mkv", 8000, 1},
    {"pcm_s16be", "pcm_s16be", "mkv", 48000, 2},
    {"pcm_s16be_planar", "pcm_s16be_planar", "nut", 48000, 2},
    {"pcm_s16le", "pcm_s16le", "mkv", 48000, 2},
    {"pcm_s16le_planar", "pcm_s16le_planar", "nut", 48000, 2},
    {"pcm_s24be", "pcm_s24be", "mkv", 48000, 2},
    {"pcm_s24daud", "pcm_s24daud", "302", 96000, 6},
    {"pcm_s24le", "pcm_s24le", "mkv", 48000, 2},
    {"pcm_s24le_planar", "pcm_s24le_planar", "nut", 48000, 2},
    {"pcm_s32be", "pcm_s32be", "mkv", 48000, 2},
    {"pcm_s32le", "pcm_s32le", "mkv", 48000, 2},
    {"pcm_s32le_planar", "pcm_s32le_planar", "nut", 48000, 2},
    {"pcm_s64be", "pcm_s64be", "nut", 48000, 2},
    {"pcm_s64le", "pcm_s64le", "mkv", 48000, 2},
    {"pcm_s8", "pcm_s8", "nut", 48000, 2},
    {"pcm_s8_planar", "pcm_s8_planar", "nut", 48000, 2},
    {"pcm_u16be", "pcm_u16be", "nut", 48000, 2},
    {"pcm_u16le", "pcm_u16le", "nut", 48000, 2},
    {"pcm_u24be", "pcm_u24be", "nut", 48000, 2},
    {"pcm_u24le", "pcm_u24le", "nut", 48000, 2},
    {"pcm_u32be", "pcm_u32be", "nut", 48000, 2},
    {"pcm_u32le", "pcm_u32le", "nut", 48000, 2},
    {"pcm_u8", "pcm_u8", "mkv", 48000, 2},
    {"ra_144", "real_144", "mkv", 8000, 1},
    {"roq_dpcm", "roq_dpcm", "roq", 22050, 1},
    {"s302m", "s302m", "ts", 48000, 2},
    {"sbc", "sbc", "sbc", 48000, 2},
    {"speex", "libspeex", "mkv", 48000, 2},
    {"truehd", "truehd", "mkv", 48000, 2},
    {"tta", "tta", "mkv", 48000, 2},
    {"vorbis", "libvorbis", "mkv", 48000, 2},
    {"wavpack", "wavpack", "mkv", 48000, 2},
    {"wmav1", "wmav1", "mkv", 48000, 2},
    {"wmav2", "wmav2", "mkv", 48000, 2},
};

// Both lists are sorted and compared as they are, without removing duplicates. A missing recipe, a
// recipe left over from a deleted row and a name listed twice on one side each make them differ.
TEST(CopyTable, EveryRowHasASourceRecipeAndEveryRecipeARow) {
    std::vector<std::string_view> rows, recipes;
    for (const auto& row : copy_support_table()) rows.push_back(row.name);
    for (const auto& recipe : kRecipes) recipes.push_back(recipe.codec);
    std::sort(rows.begin(), rows.end());
    std::sort(recipes.begin(), recipes.end());
    EXPECT_EQ(rows, recipes);
}

class CopyTable : public ::testing::TestWithParam<SupportRow> {};

TEST_P(CopyTable, EachContainerAsFfmpegCopiesIt) {
    const SupportRow& row = GetParam();
    auto recipe = std::find_if(std::begin(kRecipes), std::end(kRecipes),
                               [&](const SourceRecipe& r) { return r.codec == row.name; });
    // A row without a recipe must stop here, because the iterator is dereferenced just below and
    // the end of the array is no element.
    ASSERT_NE(recipe, std::end(kRecipes)) << row.name;
    TempDir dir;
    const fs::path source = dir / ("source." + std::string(recipe->extension));
    // "-strict experimental" lets ffmpeg use the encoders it marks as experimental. It is given
    // for the source only: the copies that follow run without it, so a cell tells what a container
    // takes under ffmpeg's default strictness.
    ASSERT_TRUE(ffmpeg_accepts({"-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=" + std::to_string(recipe->sample_rate) + ":duration=1",
                                "-ac", std::to_string(recipe->channels), "-strict", "experimental", "-c:a",
                                std::string(recipe->encoder), source.string()}))
        << row.name;
    // Some encoders and containers do not read back under the name that was asked for. Checking
    // the probed codec first keeps a wrong recipe from passing as evidence about the row.
    ASSERT_EQ(first_codec(source, "a:0"), row.name);
    // Only the first audio stream is mapped, and it is copied without re-encoding, which is what
    // the "copy" choice is refused or accepted for.
    expect_row_matches_ffmpeg(row, dir.path(), {"-i", source.string(), "-map", "0:a:0", "-c:a", "copy"});
}

INSTANTIATE_TEST_SUITE_P(Rows, CopyTable, ::testing::ValuesIn(copy_support_table().begin(), copy_support_table().end()),
                         [](const auto& info) { return param_name(info.param.name); });

}  // namespace
}  // namespace mavrix
