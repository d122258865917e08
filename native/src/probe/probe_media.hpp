#pragma once
// The probe_media command: ffprobe's report first, then the ffmpeg-based fallback.
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "tools/tool_paths.hpp"
#include "host/result.hpp"
#include "probe/probe_result.hpp"

namespace mavrix {

// ffprobe's arguments for its JSON report of the format, the streams and the chapters: the
// one run that probe_media and the conversion pre-flight both make.
std::vector<std::string> ffprobe_report_args(const std::string& input_path);

Result<ProbeResult> probe_media(const AppHandle& app, ToolPathCache& tool_paths, const std::string& input_path);

}  // namespace mavrix
