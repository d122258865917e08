#pragma once
// What the pre-flight learns about the input: its duration and its first audio stream,
// from one ffprobe run, else the MP4 reader and ffmpeg's diagnostic output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/container_support.hpp"
#include "host/result.hpp"

namespace mavrix {

struct SourceFacts {
    std::optional<double> duration_seconds;
    SourceAudio audio;
};

// ffprobe's arguments: the format's duration and the first audio stream's codec, as
// key=value lines.
std::vector<std::string> source_ffprobe_args(const std::string& input_path);

// ffprobe's answer to those arguments (it ran and exited with 0): the duration by the
// floating-point rule, and the audio stream when one is listed (none otherwise).
SourceFacts read_ffprobe_source(std::string_view text);

// The first audio stream of ffmpeg's input summary ("Stream #0:1…: Audio: aac (LC), …");
// unknown when the summary lists no stream at all.
SourceAudio ffmpeg_source_audio(std::string_view diagnostic);

// ffprobe (when there is one); then, for a duration still missing, the MP4 reader; then,
// when a duration is still missing or the audio is wanted and still unknown, one ffmpeg
// run whose diagnostic output gives both. Fails only when a tool did not answer in time.
Result<SourceFacts> probe_source(const std::string& ffmpeg_path, const std::optional<std::string>& ffprobe_path,
                         const std::string& input_path, bool want_audio);

}  // namespace mavrix
