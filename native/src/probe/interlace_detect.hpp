#pragma once
// Whether a video is interlaced when its container does not say: ffmpeg's own detector (idet)
// over a short sample of frames, once per file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"
#include "probe/media_streams.hpp"

namespace mavrix {

// Frames the detector looks at: a couple of seconds of video, a fraction of a second's work.
inline constexpr int kInterlaceSampleFrames = 60;

// ffmpeg's arguments: the first video stream's first frames through idet, nothing written.
std::vector<std::string> interlace_detect_args(const std::string& input_path);

// The verdict of idet's summary in ffmpeg's diagnostic output ("Multi frame detection: TFF: 40
// BFF: 0 Progressive: 2 Undetermined: 18"): interlaced when more frames showed fields than
// whole pictures; nothing without a summary or when no frame was decided.
std::optional<bool> interlaced_from_idet(std::string_view diagnostic);

// Fills in `interlaced` of the first video stream (not a cover picture) when its pixel format
// is known and nothing told its field order, by one detector run. Fails only when ffmpeg did not answer in time; a run that fails
// otherwise leaves it unknown.
Result<void> detect_interlacing(const std::string& ffmpeg_path, const std::string& input_path, MediaStreams& streams);

}  // namespace mavrix
