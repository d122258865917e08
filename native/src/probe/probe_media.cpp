#include "probe/probe_media.hpp"

#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "probe/ffprobe_report.hpp"
#include "probe/hdr_metadata.hpp"
#include "probe/interlace_detect.hpp"
#include "tools/input_file.hpp"
#include "tools/process.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

namespace {

// ffprobe's report, or nothing when the run or the report fails in any way; the failure
// is ffprobe not answering in time.
Result<std::optional<FfprobeReport>> ffprobe_report(const std::string& ffprobe_path, const std::string& input_path) {
    ProcessCommand command{ffprobe_path, ffprobe_report_args(input_path)};
    auto run = run_captured(command, true, false);
    if (run && run->timed_out) return fail(timeout_text(command));
    if (!run || !run->status.success() || !is_valid_utf8(run->out)) return std::optional<FfprobeReport>();
    return read_ffprobe_report(run->out);
}

}  // namespace

std::vector<std::string> ffprobe_report_args(const std::string& input_path) {
    return {"-v",           "error",         "-print_format",  "json", "-show_format", "-show_streams",
            "-show_chapters", path_argument(input_path)};
}

Result<ProbeResult> probe_media(const AppHandle& app, ToolPathCache& tool_paths, const std::string& input_path) {
    auto tools = ensure_ffmpeg_tools(app, tool_paths);
    if (!tools) return fail(tools.error());
    if (auto input = refuse_strange_input(input_path); !input) return fail(input.error());
    if (tools->ffprobe) {
        auto report = ffprobe_report(*tools->ffprobe, input_path);
        if (!report) return fail(report.error());
        if (*report) {
            ProbeResult result = probe_result_from_report(**report);
            if (result.streams)
                if (auto detected = detect_interlacing(tools->ffmpeg, input_path, *result.streams); !detected)
                    return fail(detected.error());
            if (result.streams)
                if (auto hdr = read_first_frame_hdr_metadata(*tools->ffprobe, input_path, *result.streams); !hdr)
                    return fail(hdr.error());
            return result;
        }
    }
    return ffmpeg_probe(tools->ffmpeg, input_path);
}

}  // namespace mavrix
