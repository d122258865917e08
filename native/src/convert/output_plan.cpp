/*
 * Turns a conversion request and the source's facts into the settings of the output: scaling
 * filter, pass count, rate control, video bitrate and the notes for the log. Scaling is planned
 * first because its output height feeds the size computation. Without a target size the request's
 * own rate settings are checked and used; with one, they are replaced by values derived from size,
 * duration and audio rates.
 */
#include "convert/output_plan.hpp"

#include <cmath>

#include "convert/encoders.hpp"
#include "convert/pass_command.hpp"

namespace mavrix {

namespace {

// An empty string means there is nothing to tell: the source size was not kept by the height
// limit, or the displayed size is unknown.
std::string scale_note(const ScalePlan& scale, const std::optional<PictureFacts>& picture) {
    if (!scale.kept_source || !picture) return {};
    auto shown = display_size(*picture);
    if (!shown) return {};
    return "Risoluzione: il video è alto " + std::to_string(shown->height) + " pixel, resta " +
           std::to_string(shown->width) + "×" + std::to_string(shown->height) + " (mai ingrandito)";
}

}  // namespace

std::optional<PictureFacts> picture_facts(const SourceFacts&) { return std::nullopt; }

std::vector<std::uint32_t> written_audio_kbps(const ConvertRequest& request, const SourceFacts& source) {
    // ffmpeg writes one audio track of its own choice; an unknown source counts as having one.
    if (source.audio.kind == SourceAudio::Kind::None) return {};
    if (auto encoded = encoded_audio_kbps(request.acodec, request.audio_bitrate_kbps)) return {*encoded};
    // Reached when no encoded rate is known for the codec: the track still takes room in the file,
    // so it is counted at a fixed rate.
    return {kCopiedAudioUnknownKbps};
}

Result<OutputPlan> plan_output(const ConvertRequest& request, const OutputPlanInput& input) {
    OutputPlan plan;
    // Only an explicit zero is refused; an absent limit goes on to the scale plan.
    if (request.max_height && *request.max_height == 0) return fail(kMaxHeightInvalidText);
    const ScalePlan scale = plan_scale(input.picture, request.max_height);
    if (!scale.filter.empty()) plan.video_filter = scale.filter;
    if (auto note = scale_note(scale, input.picture); !note.empty()) plan.notes.push_back(std::move(note));

    if (!request.target_size_mb) {
        plan.pass_count = request.pass_count.value_or(1);
        plan.rate_control = request.rate_control.value_or("vbr");
        plan.video_bitrate_kbps = request.video_bitrate_kbps;
        // Checked after the defaults are filled in, so a request without a pass count is one VBR
        // pass and meets neither refusal.
        if (plan.pass_count == 2 && !plan.video_bitrate_kbps) return fail(kTwoPassNeedsBitrateText);
        if (plan.pass_count == 2 && plan.rate_control == "cbr") return fail(kTwoPassOnlyVbrText);
        return plan;
    }

    const double target = *request.target_size_mb;
    // Refuses infinities, NaN, zero and negatives, and also a positive size so small that
    // target_bytes gives zero.
    if (!(std::isfinite(target) && target > 0) || target_bytes(target) == 0) return fail(kTargetSizeInvalidText);
    const auto duration = input.duration_seconds;
    if (!duration || !(std::isfinite(*duration) && *duration > 0)) return fail(kTargetSizeNoDurationText);
    TargetSizeInput size{target, *duration, input.audio_kbps, request.container, scale.output_height};
    auto kbps = target_video_kbps(size);
    if (!kbps) return fail(kbps.error());

    // From here the request's bitrate, pass count and rate control no longer count.
    plan.video_bitrate_kbps = *kbps;
    // The move comes after target_video_kbps has read the input; size must not be used below.
    plan.target_size = std::move(size);
    const std::string head = "Dimensione massima " + target_text(target) + " MB: video a " + std::to_string(*kbps) + " kbps, ";
    if (is_two_pass_capable(input.encoder)) {
        plan.pass_count = 2;
        plan.rate_control = "vbr";
        plan.notes.push_back(head + "2 pass");
    } else {
        // One pass cannot aim at an average: the rate is held under its ceiling instead.
        plan.pass_count = 1;
        plan.rate_control = "cbr";
        plan.notes.push_back(head + "1 pass a bitrate limitato (" + input.encoder + " non fa 2 pass)");
    }
    return plan;
}

}  // namespace mavrix
