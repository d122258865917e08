/*
 * Decides the scaling, pass count, rate control and video bitrate of a conversion, with the notes
 * that tell the user about them. The functions that take the source's facts reduce them to a
 * picture, a video rate, a frame rate and audio rates, and plan_output receives these in its input
 * together with the chosen encoder. Without a size limit the request's own rate settings pass
 * through almost unchanged. With one, the bitrate is computed from the size and the duration, and
 * the encoder's abilities choose between one and two passes. Failures come back as texts for the
 * user, and nothing is stored between calls.
 */
#include "convert/planning/output_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>

#include "convert/planning/default_quality_rate.hpp"
#include "convert/planning/encoders.hpp"
#include "convert/planning/loudness.hpp"
#include "convert/planning/pass_command.hpp"

namespace mavrix {

namespace {

// An empty text means there is nothing to tell, and plan_output then adds no note. The size named
// is the one shown on screen, which can differ from the stored width and height.
std::string scale_note(const ScalePlan& scale, const std::optional<PictureFacts>& picture) {
    if (!scale.kept_source || !picture) return {};
    auto shown = display_size(*picture);
    if (!shown) return {};
    return "Risoluzione: il video è alto " + std::to_string(shown->height) + " pixel, resta " +
           std::to_string(shown->width) + "×" + std::to_string(shown->height) + " (mai ingrandito)";
}

}  // namespace

std::optional<PictureFacts> picture_facts(const SourceFacts& source) {
    if (!source.streams) return std::nullopt;
    const MediaStream* video = first_stream(*source.streams, StreamKind::Video);
    // Both sides are needed: with either one unknown the whole picture counts as unknown, and
    // callers must cope with that.
    if (!video || !video->width || !video->height) return std::nullopt;
    PictureFacts facts;
    facts.width = *video->width;
    facts.height = *video->height;
    facts.rotation = static_cast<int>(video->rotation.value_or(0));
    if (video->sample_aspect_ratio) {
        // "N:D", both whole and above zero; anything else counts as square pixels.
        const std::string& ratio = *video->sample_aspect_ratio;
        // Both numbers are read into locals first, so a ratio whose second half fails, such as
        // "4:" or "4:0", leaves the defaults whole instead of half replaced.
        std::uint32_t num = 0, den = 0;
        auto first = std::from_chars(ratio.data(), ratio.data() + ratio.size(), num);
        if (first.ec == std::errc() && first.ptr != ratio.data() + ratio.size() && *first.ptr == ':' &&
            std::from_chars(first.ptr + 1, ratio.data() + ratio.size(), den).ec == std::errc() && num > 0 && den > 0) {
            facts.sar_num = num;
            facts.sar_den = den;
        }
    }
    return facts;
}

// Prefers the video stream's own rate. Failing that, it takes the file's total and subtracts what
// the other streams declare: 5,000,000 bps with one 192,000 bps audio track gives 4808 kbps.
// Streams with no declared rate subtract nothing, so the result may be somewhat high.
std::optional<std::uint32_t> source_video_kbps(const SourceFacts& source) {
    // Rounds up, so 1500 bps becomes 2 kbps, and caps the value before it is narrowed to 32 bits.
    auto kbps = [](std::uint64_t bps) { return static_cast<std::uint32_t>(std::min<std::uint64_t>((bps + 999) / 1000, UINT32_MAX)); };
    const MediaStream* video = source.streams ? first_stream(*source.streams, StreamKind::Video) : nullptr;
    // A stream list without video ends here; otherwise the file's total rate would be taken for a
    // video that does not exist.
    if (source.streams && !video) return std::nullopt;
    if (video && video->bitrate_bps && *video->bitrate_bps > 0) return kbps(*video->bitrate_bps);
    if (!source.bitrate_bps || *source.bitrate_bps == 0) return std::nullopt;
    std::uint64_t rest = *source.bitrate_bps;
    // The subtraction is capped at what is left, because the rates are unsigned and declared
    // figures can add up to more than the total.
    if (source.streams)
        for (const auto& stream : *source.streams)
            if (&stream != video && stream.bitrate_bps) rest -= std::min(rest, *stream.bitrate_bps);
    if (rest == 0) return std::nullopt;
    return kbps(rest);
}

std::optional<double> source_frame_rate(const SourceFacts& source) {
    const MediaStream* video = source.streams ? first_stream(*source.streams, StreamKind::Video) : nullptr;
    return video ? video->frame_rate : std::nullopt;
}

std::optional<double> output_frame_rate(const ConvertRequest& request, std::optional<double> source_rate) {
    // An asked rate that frame_rate_value cannot turn into a number falls back to the source's
    // rate.
    if (request.framerate)
        if (auto asked = frame_rate_value(*request.framerate)) return asked;
    return source_rate;
}

std::vector<std::uint32_t> written_audio_kbps(const ConvertRequest& request, const SourceFacts& source,
                                              const StreamPlan& plan) {
    // Empty when the audio choice gives no encoding rate, as with a copy; the tracks' own rates
    // are then used.
    const auto encoded = encoded_audio_kbps(request.acodec, request.audio_bitrate_kbps);
    if (!source.streams) {
        // Without a stream list the number of tracks is unknown, so one is assumed unless the
        // probe found no audio or the plan leaves it out.
        if (source.audio.kind == SourceAudio::Kind::None || plan.no_audio) return {};
        return {encoded.value_or(kCopiedAudioUnknownKbps)};
    }
    std::vector<std::uint32_t> rates;
    for (const MediaStream* track : planned_audio(plan, source.streams)) {
        // One entry per written track, so several tracks each take their share of a size limit. A
        // copied track of 127,500 bps counts as 128 kbps.
        if (encoded) rates.push_back(*encoded);
        else if (track->bitrate_bps && *track->bitrate_bps > 0)
            rates.push_back(static_cast<std::uint32_t>((*track->bitrate_bps + 999) / 1000));
        else rates.push_back(kCopiedAudioUnknownKbps);
    }
    return rates;
}

Result<void> check_two_pass_rules(const ConvertRequest& request) {
    // With a size limit, plan_output sets the passes, the rate control and the bitrate itself, so
    // the request's own values are not judged.
    if (request.target_size_mb) return {};
    const std::uint8_t pass_count = request.pass_count.value_or(1);
    if (pass_count == 2 && !request.video_bitrate_kbps) return fail(kTwoPassNeedsBitrateText);
    if (pass_count == 2 && request.rate_control.value_or("vbr") == "cbr") return fail(kTwoPassOnlyVbrText);
    return {};
}

Result<void> check_request_fields(const ConvertRequest& request) {
    if (request.max_height && *request.max_height == 0) return fail(kMaxHeightInvalidText);
    if (auto loudness = check_loudness(request); !loudness) return loudness;
    if (request.target_size_mb) {
        const double target = *request.target_size_mb;
        // The negated test also refuses NaN, and the second one refuses a positive size so small
        // that target_bytes gives zero.
        if (!(std::isfinite(target) && target > 0) || target_bytes(target) == 0) return fail(kTargetSizeInvalidText);
    }
    return check_two_pass_rules(request);
}

Result<OutputPlan> plan_output(const ConvertRequest& request, const OutputPlanInput& input) {
    OutputPlan plan;
    // Repeats the checks draft_job makes before calling, so a request arriving by another way is
    // held to the same rules.
    if (auto fields = check_request_fields(request); !fields) return fail(fields.error());
    const ScalePlan scale = plan_scale(input.picture, request.max_height);
    // The field stays unset when no scaling is needed, because picture_of reads its mere presence
    // as "the picture is resized".
    if (!scale.filter.empty()) plan.video_filter = scale.filter;
    if (auto note = scale_note(scale, input.picture); !note.empty()) plan.notes.push_back(std::move(note));

    if (!request.target_size_mb) {
        plan.pass_count = request.pass_count.value_or(1);
        plan.rate_control = request.rate_control.value_or("vbr");
        plan.video_bitrate_kbps = request.video_bitrate_kbps;
        // The first of two passes writes only the video: without one it has nothing to write.
        if (input.no_video && plan.pass_count == 2) {
            plan.pass_count = 1;
            plan.notes.push_back(kNoVideoOnePassText);
        }
        return plan;
    }

    const double target = *request.target_size_mb;
    if (input.no_video) return fail(kTargetSizeNoVideoText);
    const auto duration = input.duration_seconds;
    // The size is spread over the duration, so an unknown, zero or infinite length leaves no rate
    // to compute.
    if (!duration || !(std::isfinite(*duration) && *duration > 0)) return fail(kTargetSizeNoDurationText);
    // Counted after scaling, since the default quality rate must match the picture really encoded;
    // with unknown pixels that rate is left empty.
    const auto pixels = encoded_pixels(input.picture, scale);
    TargetSizeInput size{target, *duration, input.audio_kbps, request.container, scale.output_height,
                         input.source_video_kbps,
                         pixels ? default_quality_kbps(request.vcodec, *pixels, output_frame_rate(request, input.source_frame_rate))
                                : std::nullopt};
    auto kbps = target_video_kbps(size);
    if (!kbps) return fail(kbps.error());

    plan.video_bitrate_kbps = *kbps;
    // size is moved from here, so the code below must read plan.target_size instead.
    plan.target_size = std::move(size);
    const std::string head = "Dimensione massima " + target_text(target) + " MB: video a " + std::to_string(*kbps) + " kbps, ";
    // The encoder decides, not the request: a pass count or rate control the user gave is replaced
    // in both branches.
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
    if (source_fits_target(*plan.target_size)) plan.notes.push_back(kept_rate_text(*plan.target_size));
    return plan;
}

}  // namespace mavrix
