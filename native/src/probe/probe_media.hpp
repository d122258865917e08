#pragma once
// The probe_media command: ffprobe's report first, then the ffmpeg-based fallback.
#include <string>

#include "host/app_handle.hpp"
#include "tools/conversion_state.hpp"
#include "host/result.hpp"
#include "probe/probe_result.hpp"

namespace mavrix {

Result<ProbeResult> probe_media(const AppHandle& app, ConversionState& state, const std::string& input_path);

}  // namespace mavrix
