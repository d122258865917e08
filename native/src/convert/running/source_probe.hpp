#pragma once
// What the pre-flight learns about the input: its duration, its streams and chapters (so its
// first audio stream), from one ffprobe run, else the MP4 reader and ffmpeg's diagnostic output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/planning/container_support.hpp"
#include "host/result.hpp"
#include "probe/ffprobe_report.hpp"
#include "probe/media_streams.hpp"

namespace mavrix {

struct SourceFacts {
    std::optional<double> duration_seconds;
    SourceAudio audio;                           // the first audio stream
    std::optional<MediaStreams> streams;         // every stream in file order; unknown when no tool told
    std::optional<std::uint64_t> chapter_count;  // unknown when no tool told
    std::optional<std::uint64_t> bitrate_bps;    // the whole file's, as ffprobe's format gives it
};

// ffprobe's arguments: the same JSON report of format, streams and chapters as probe_media's.
std::vector<std::string> source_ffprobe_args(const std::string& input_path);

// ffprobe's answer to those arguments (it ran and exited with 0): the format's duration by the
// floating-point rule, the streams and chapters, and the first audio stream (none when the list
// has no audio). A report that cannot be read tells nothing.
SourceFacts read_ffprobe_source(std::string_view text);

// The same from a report already read.
SourceFacts source_facts_from_report(const FfprobeReport& report);

// The first audio stream of ffmpeg's input summary ("Stream #0:1…: Audio: aac (LC), …");
// unknown when the summary lists no stream at all.
SourceAudio ffmpeg_source_audio(std::string_view diagnostic);

// The first audio stream of a stream list.
SourceAudio source_audio_of(const MediaStreams& streams);

// ffprobe (when there is one); then, for a duration still missing, the MP4 reader; then,
// when a duration is still missing or the streams are wanted and still unknown, one ffmpeg
// run whose diagnostic output gives all of them. Fails only when a tool did not answer in time.
Result<SourceFacts> probe_source(const std::string& ffmpeg_path, const std::optional<std::string>& ffprobe_path,
                                 const std::string& input_path, bool want_streams);

}  // namespace mavrix
