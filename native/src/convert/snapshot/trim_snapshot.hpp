#pragma once
// The trim_snapshot command: one preview frame as a JPEG in the private folder, cached
// by input path text and half second, and made again once the input has changed since.
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "convert/running/conversion_state.hpp"
#include "host/result.hpp"

namespace mavrix {

// Answers the image's path (bytes; the command sends it escaped).
Result<std::string> trim_snapshot(const AppHandle& app, ConversionState& state, const std::string& input_path,
                                  double timestamp_seconds);

// ffmpeg's arguments for one frame at the quantised time, scaled to at most 960 wide.
std::vector<std::string> snapshot_ffmpeg_args(const std::string& input_path, double quantised_seconds,
                                              const std::string& snapshot_path);

}  // namespace mavrix
