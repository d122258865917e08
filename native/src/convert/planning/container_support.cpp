/*
 * Answers from fixed yes/no tables whether a container can take a video codec, an encoded audio
 * choice or a copied source codec, and turns a definite no into the refusal text. Lookups go
 * through container_holds, which reads the cell where the container's column meets the name's row;
 * when either is missing there is no answer, and the checks let the pair pass.
 * audio_check_needs_source can be asked before the source's audio is known, while
 * check_container_audio needs what was learned about it. The tables are constants, so the calls
 * share no changing state.
 */
#include "convert/planning/container_support.hpp"

#include <algorithm>

namespace mavrix {

namespace {

constexpr bool Y = true;
constexpr bool N = false;

// The position here is the index into every row's holds, so adding or moving a container means
// changing the same cell in all three tables. A row with too few cells still compiles, and its
// missing cells read as false, which is a refusal.
constexpr std::array<ContainerColumn, kContainerCount> kColumns{{
    {"mp4", "MP4"},
    {"mkv", "MKV"},
    {"mov", "MOV"},
    {"webm", "WEBM"},
}};

// Columns: mp4, mkv, mov, webm. Every cell is checked against ffmpeg by the tests.
constexpr std::array<SupportRow, 4> kVideo{{
    {"h264", "H.264", {Y, Y, Y, N}},
    {"hevc", "H.265 / HEVC", {Y, Y, Y, N}},
    {"vp9", "VP9", {Y, Y, N, Y}},
    {"av1", "AV1", {Y, Y, N, Y}},
}};

// "copy" has no row, because its answer depends on the source's codec and comes from kCopy; both
// audio functions below test for it before they look here.
constexpr std::array<SupportRow, 3> kAudio{{
    {"aac", "AAC", {Y, Y, Y, N}},
    {"opus", "Opus", {Y, Y, N, Y}},
    {"mp3", "MP3", {Y, Y, Y, N}},
}};

// Source audio codecs by ffprobe's name: every codec this ffmpeg can write a source in,
// whether a stream copy of it into each container is accepted. Codecs outside the table
// are left to ffmpeg.
constexpr std::array<SupportRow, 66> kCopy{{
    {"aac", "", {Y, Y, Y, N}},
    {"ac3", "", {Y, Y, Y, N}},
    {"adpcm_adx", "", {N, N, N, N}},
    {"adpcm_g722", "", {N, Y, Y, N}},
    {"adpcm_g726", "", {N, Y, Y, N}},
    {"adpcm_ima_qt", "", {N, N, Y, N}},
    {"adpcm_ima_wav", "", {N, Y, N, N}},
    {"adpcm_ms", "", {N, Y, N, N}},
    {"adpcm_swf", "", {N, Y, Y, N}},
    {"adpcm_yamaha", "", {N, Y, Y, N}},
    {"alac", "", {Y, Y, Y, N}},
    {"aptx", "", {N, N, N, N}},
    {"codec2", "", {N, N, N, N}},
    {"comfortnoise", "", {N, N, Y, N}},
    {"dfpwm", "", {N, Y, Y, N}},
    {"dts", "", {Y, Y, Y, N}},
    {"eac3", "", {Y, Y, Y, N}},
    {"flac", "", {N, Y, N, N}},
    {"g723_1", "", {N, Y, Y, N}},
    {"gsm_ms", "", {N, Y, Y, N}},
    {"mlp", "", {N, Y, N, N}},
    {"mp2", "", {Y, Y, Y, N}},
    {"mp3", "", {Y, Y, Y, N}},
    {"nellymoser", "", {N, N, Y, N}},
    {"opus", "", {Y, Y, N, Y}},
    {"pcm_alaw", "", {N, Y, Y, N}},
    {"pcm_bluray", "", {N, N, Y, N}},
    {"pcm_dvd", "", {N, N, N, N}},
    {"pcm_f32be", "", {N, N, Y, N}},
    {"pcm_f32le", "", {N, Y, Y, N}},
    {"pcm_f64be", "", {N, N, Y, N}},
    {"pcm_f64le", "", {N, Y, Y, N}},
    {"pcm_mulaw", "", {N, Y, Y, N}},
    {"pcm_s16be", "", {N, Y, Y, N}},
    {"pcm_s16be_planar", "", {N, N, N, N}},
    {"pcm_s16le", "", {N, Y, Y, N}},
    {"pcm_s16le_planar", "", {N, N, N, N}},
    {"pcm_s24be", "", {N, Y, Y, N}},
    {"pcm_s24daud", "", {N, N, N, N}},
    {"pcm_s24le", "", {N, Y, Y, N}},
    {"pcm_s24le_planar", "", {N, N, N, N}},
    {"pcm_s32be", "", {N, Y, Y, N}},
    {"pcm_s32le", "", {N, Y, Y, N}},
    {"pcm_s32le_planar", "", {N, N, N, N}},
    {"pcm_s64be", "", {N, N, N, N}},
    {"pcm_s64le", "", {N, Y, Y, N}},
    {"pcm_s8", "", {N, N, Y, N}},
    {"pcm_s8_planar", "", {N, N, N, N}},
    {"pcm_u16be", "", {N, N, N, N}},
    {"pcm_u16le", "", {N, N, N, N}},
    {"pcm_u24be", "", {N, N, N, N}},
    {"pcm_u24le", "", {N, N, N, N}},
    {"pcm_u32be", "", {N, N, N, N}},
    {"pcm_u32le", "", {N, N, N, N}},
    {"pcm_u8", "", {N, Y, Y, N}},
    {"ra_144", "", {N, Y, N, N}},
    {"roq_dpcm", "", {N, N, N, N}},
    {"s302m", "", {N, N, Y, N}},
    {"sbc", "", {N, N, N, N}},
    {"speex", "", {N, Y, Y, N}},
    {"truehd", "", {N, Y, N, N}},
    {"tta", "", {N, Y, N, N}},
    {"vorbis", "", {Y, Y, Y, Y}},
    {"wavpack", "", {N, Y, N, N}},
    {"wmav1", "", {N, Y, Y, N}},
    {"wmav2", "", {N, Y, Y, N}},
}};

// The match is exact: "mp4" gives 0, "webm" gives 3, and "MP4" gives nothing.
std::optional<std::size_t> column_of(std::string_view container) {
    auto it = std::find_if(kColumns.begin(), kColumns.end(),
                           [&](const ContainerColumn& c) { return c.container == container; });
    if (it == kColumns.end()) return std::nullopt;
    return static_cast<std::size_t>(it - kColumns.begin());
}

// The pointer leads into the table itself, so it stays valid as long as the table does; null means
// the name has no row.
const SupportRow* row_of(std::span<const SupportRow> table, std::string_view name) {
    auto it = std::find_if(table.begin(), table.end(), [&](const SupportRow& r) { return r.name == name; });
    return it == table.end() ? nullptr : &*it;
}

std::string label_of(std::string_view container) {
    auto column = column_of(container);
    return column ? std::string(kColumns[*column].label) : std::string(container);
}

}  // namespace

std::span<const ContainerColumn> container_columns() { return kColumns; }
std::span<const SupportRow> video_support_table() { return kVideo; }
std::span<const SupportRow> audio_support_table() { return kAudio; }
std::span<const SupportRow> copy_support_table() { return kCopy; }

std::optional<bool> container_holds(std::span<const SupportRow> table, std::string_view container,
                                    std::string_view name) {
    auto column = column_of(container);
    const SupportRow* row = row_of(table, name);
    // Keeps "not known" apart from "known not to fit": only the second may refuse a conversion.
    if (!column || !row) return std::nullopt;
    return row->holds[*column];
}

bool audio_check_needs_source(std::string_view container, std::string_view acodec) {
    // A container without a column can never be refused, so learning the source's audio would
    // change nothing.
    if (!column_of(container)) return false;
    if (acodec == "copy") return true;
    // An empty optional does not equal false, so only a definite no counts. "aac" in "webm" is a
    // no and needs the source, since a source without audio still passes; "aac" in "mp4" needs
    // nothing.
    return container_holds(kAudio, container, acodec) == false;
}

Result<void> check_container_video(std::string_view container, std::string_view resolved_codec) {
    // Comparing with false lets both a yes and an empty answer through; testing the optional's
    // value alone would refuse or crash on unlisted codecs.
    if (container_holds(kVideo, container, resolved_codec) != false) return {};
    // The row pointer cannot be null here: container_holds answers false only when it found the
    // row.
    return fail("Il contenitore " + label_of(container) + " non supporta il video " +
                std::string(row_of(kVideo, resolved_codec)->label));
}

Result<void> check_container_audio(std::string_view container, std::string_view acodec, const SourceAudio& source) {
    // Without audio to write, any container and choice will do.
    if (source.kind != SourceAudio::Kind::Present) return {};
    if (acodec == "copy") {
        // "flac" into "mp4" reads N and is refused, into "mkv" reads Y and passes; a codec without
        // a row passes too.
        if (container_holds(kCopy, container, source.codec) != false) return {};
        return fail("Il contenitore " + label_of(container) + " non può copiare l'audio " + source.codec +
                    " di questo file: scegli un audio da ricodificare");
    }
    if (container_holds(kAudio, container, acodec) != false) return {};
    return fail("Il contenitore " + label_of(container) + " non supporta l'audio " +
                std::string(row_of(kAudio, acodec)->label));
}

}  // namespace mavrix
