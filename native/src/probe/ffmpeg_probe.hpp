#pragma once
// The probe without ffprobe: file size, the MP4 reader, then ffmpeg's diagnostic output.
// The MP4 reader answers the duration alone (no process is started): the streams are then
// unknown (null); ffmpeg's summary tells them otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/result.hpp"
#include "probe/probe_result.hpp"

namespace mavrix {

struct StderrProbe {
    std::optional<double> duration_seconds;
    std::optional<std::uint64_t> bitrate_bps;
};

// Reads the first "Duration:" line of ffmpeg's diagnostic text.
StderrProbe ffmpeg_probe_from_stderr(std::string_view text);

// size × 8 ÷ duration, rounded half away from zero, saturating at 2^64 − 1; absent
// without a size or without a duration above 0.
std::optional<std::uint64_t> derived_bitrate(std::optional<std::uint64_t> size_bytes,
                                             std::optional<double> duration_seconds);

// What could not be learnt is absent; the only failure is an ffmpeg that did not answer
// in time ("ffmpeg non ha risposto in tempo").
Result<ProbeResult> ffmpeg_probe(const std::string& ffmpeg_path, const std::string& input_path);

}  // namespace mavrix
