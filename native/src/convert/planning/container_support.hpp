#pragma once
// What each output container can hold, as ffmpeg's muxers accept it: the video codecs,
// the audio choices of the page, and the source audio codecs a "copy" can carry over.
// Pairs outside these tables would start, encode and then fail on the muxer.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace mavrix {

// The containers the page offers, with the label it shows; the columns of every table below.
struct ContainerColumn {
    std::string_view container;
    std::string_view label;
};
inline constexpr std::size_t kContainerCount = 4;
std::span<const ContainerColumn> container_columns();

// One row: a name (a resolved video codec, an audio choice, or a source audio codec as
// ffprobe names it), the label the page shows for it (empty for source codecs), and
// whether each container of container_columns() holds it, in that order.
struct SupportRow {
    std::string_view name;
    std::string_view label;
    std::array<bool, kContainerCount> holds;
};

std::span<const SupportRow> video_support_table();  // "h264", "hevc", "vp9", "av1"
std::span<const SupportRow> audio_support_table();  // "aac", "opus", "mp3"
std::span<const SupportRow> copy_support_table();   // every source codec ffmpeg here can write

// Whether the container holds the named entry of a table; nothing when the container or
// the name is not in it (such a pair is left to ffmpeg).
std::optional<bool> container_holds(std::span<const SupportRow> table, std::string_view container,
                                    std::string_view name);

// The source's first audio stream, as far as the probe could tell.
struct SourceAudio {
    enum class Kind { Unknown, None, Present };
    Kind kind = Kind::Unknown;
    std::string codec;  // ffprobe's codec name when present (may be empty when unnamed)
    bool operator==(const SourceAudio&) const = default;
};

// Whether the audio check could refuse this container and audio choice, so the probe has
// to learn the source's audio.
bool audio_check_needs_source(std::string_view container, std::string_view acodec);

// "Il contenitore WEBM non supporta il video H.264", or nothing.
Result<void> check_container_video(std::string_view container, std::string_view resolved_codec);

// "… non supporta l'audio MP3" for an audio choice, "… non può copiare l'audio {codec} di
// questo file: scegli un audio da ricodificare" for "copy". A source without audio, or
// whose audio is unknown, never fails.
Result<void> check_container_audio(std::string_view container, std::string_view acodec, const SourceAudio& source);

}  // namespace mavrix
