/*
 * Runs black-bar detection on one file outside a conversion: find the tools, reject unsuitable
 * input, probe it, then pass the stream and time window chosen by crop_question to detect_crop.
 * Every stage uses or relies on the ones before it, so the first failure ends the call.
 */
#include "convert/running/source_crop.hpp"

#include "convert/planning/job_plan.hpp"
#include "convert/running/source_probe.hpp"
#include "tools/input_file.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

Result<CropDetection> detect_source_crop(const AppHandle& app, ConversionState& state, const std::string& input_path,
                                         std::optional<double> trim_start, std::optional<double> trim_end) {
    auto tools = ensure_ffmpeg_tools(app, state.tool_paths);
    if (!tools) return fail(tools.error());
    if (auto input = refuse_strange_input(input_path); !input) return fail(input.error());
    // Passing true makes a missing stream list worth an extra ffmpeg run, since crop_question
    // needs the streams to find a video.
    auto source = probe_source(tools->ffmpeg, tools->ffprobe, input_path, true);
    if (!source) return fail(source.error());
    // The same question the pre-flight asks of a request with this range.
    ConvertRequest request;
    request.crop_auto = true;
    request.trim_start_seconds = trim_start;
    request.trim_end_seconds = trim_end;
    auto question = crop_question(request, *source);
    if (!question) return fail(kCropNoVideoText);
    return detect_crop(tools->ffmpeg, input_path, *question->video, question->timing.seek_seconds,
                       question->timing.duration_seconds);
}

}  // namespace mavrix
