/*
 * Answers a probe by finding the tools, checking the input, asking for the cached or fresh ffprobe
 * report, and turning to ffmpeg when ffprobe is absent or gave nothing readable.
 */
#include "probe/probe_media.hpp"

#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "probe/ffprobe_report.hpp"
#include "probe/probe_cache.hpp"
#include "tools/input_file.hpp"
#include "tools/process.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

// Stored probes are keyed by paths and file identities, not by these arguments: after a change
// here, old entries still match until kVersion in probe_store.cpp is raised.
std::vector<std::string> ffprobe_report_args(const std::string& input_path) {
    return {"-v",           "error",         "-print_format",  "json", "-show_format", "-show_streams",
            "-show_chapters", path_argument(input_path)};
}

Result<ProbeResult> probe_media(const AppHandle& app, ToolPathCache& tool_paths, const std::string& input_path) {
    auto tools = ensure_ffmpeg_tools(app, tool_paths);
    if (!tools) return fail(tools.error());
    if (auto input = refuse_strange_input(input_path); !input) return fail(input.error());
    if (tools->ffprobe) {
        auto probed = probe_file(tools->ffmpeg, *tools->ffprobe, input_path);
        // An error, such as a timeout, is passed on; only an empty answer reaches the fallback.
        if (!probed) return fail(probed.error());
        if (*probed) {
            ProbeResult result = probe_result_from_report((*probed)->report);
            result.streams = std::move((*probed)->streams);
            return result;
        }
    }
    return ffmpeg_probe(tools->ffmpeg, input_path);
}

}  // namespace mavrix
