#pragma once
// The streams and chapters of ffmpeg's input summary (its diagnostic output for "-i"), for
// when ffprobe cannot tell them.
#include <cstdint>
#include <optional>
#include <string_view>

#include "probe/media_streams.hpp"

namespace mavrix {

struct StderrStreams {
    std::optional<MediaStreams> streams;       // known once input #0's header or a stream line is seen
    std::optional<std::uint64_t> chapter_count;
};

// Reads the summary of the first input: its "Stream #0:N" lines (kind, codec, language,
// default and forced flags, resolution and aspect, frame rate, sample rate, channels,
// bitrate), each stream's title, mime type and display rotation from the lines below it,
// and the count of "Chapter #0:N" lines. Lines that do not read as expected leave their
// facts unknown; nothing here fails.
StderrStreams ffmpeg_streams_from_stderr(std::string_view text);

}  // namespace mavrix
