#include "convert/planning/job_plan.hpp"

#include <cmath>

#include "convert/planning/audio_limits.hpp"
#include "convert/planning/container_support.hpp"
#include "convert/planning/encoders.hpp"
#include "convert/planning/loudness.hpp"
#include "convert/hardware/hardware_methods.hpp"
#include "convert/running/index_first.hpp"
#include "convert/running/output_checks.hpp"
#include "convert/planning/output_plan.hpp"
#include "convert/planning/picture_plan.hpp"
#include "convert/planning/sound_first.hpp"
#include "convert/planning/quality_target.hpp"
#include "convert/planning/stream_plan.hpp"

namespace mavrix {

JobTiming derive_timing(std::optional<double> trim_start, std::optional<double> trim_end,
                        std::optional<double> total_seconds) {
    // ffprobe may answer inf or nan, or a length of zero; none of them says how long the
    // input is, and "-t inf" is refused by ffmpeg.
    if (total_seconds && !(std::isfinite(*total_seconds) && *total_seconds > 0)) total_seconds.reset();
    const double start = trim_start.value_or(0.0);
    std::optional<double> trimmed;
    if (trim_end) {
        if (*trim_end > start) trimmed = *trim_end - start;
    } else if (total_seconds && start > 0 && *total_seconds > start) {
        trimmed = *total_seconds - start;
    }
    if (trimmed && !std::isfinite(*trimmed)) trimmed.reset();  // a range too wide for a double
    JobTiming t;
    t.duration_seconds = trimmed ? trimmed : total_seconds;
    if (start > 0) t.seek_seconds = start;
    if (trimmed && *trimmed > 0) t.segment_seconds = trimmed;
    return t;
}

std::string resolve_codec(const std::string& vcodec, const std::string& container) {
    if (vcodec != "auto") return vcodec;
    return container == "webm" ? "vp9" : "h264";
}

namespace {

// The plan up to the picture: every refusal that needs no further test.
struct Draft {
    const ToolPaths* tools = nullptr;
    std::vector<std::string> hwaccels;
    std::string encoder;
    const SourceFacts* source = nullptr;
    JobTiming timing;
    StreamPlan streams;
    OutputPlan output;
    const MediaStream* video = nullptr;
    std::optional<CropRect> crop;  // the black bars cut
    std::optional<std::string> crop_note;
};

// A fact the gatherer did not ask although every earlier one passed: its own fault, never the
// user's; the job is refused rather than planned on a guess.
Failure missing(const char* what) { return fail(std::string("dato mancante del controllo preliminare: ") + what); }

Result<Draft> draft_job(const ConvertRequest& request, const JobFacts& facts) {
    if (!facts.paths) return fail(facts.paths.error());
    if (!facts.tools) return missing("strumenti");
    if (!*facts.tools) return fail(facts.tools->error());
    Draft draft;
    draft.tools = &facts.tools->value();

    // The capability answers first, then the probe, then the encoder: the order a refusal's
    // text has always followed, whichever tool ended first.
    if (!facts.capabilities) return missing("capacità");
    const CapabilityAnswers& capabilities = *facts.capabilities;
    if (!capabilities.version) return fail(capabilities.version.error());
    if (!*capabilities.version) return fail(kFfmpegNotRunningText);
    if (!capabilities.hwaccels) return fail(capabilities.hwaccels.error());
    if (!facts.hwaccels) return missing("metodi hardware");
    if (!*facts.hwaccels) return fail(facts.hwaccels->error());
    if (!capabilities.encoders) return fail(capabilities.encoders.error());
    if (!facts.source) return missing("sorgente");
    if (!*facts.source) return fail(facts.source->error());
    if (!facts.encoder) return missing("encoder");
    if (!*facts.encoder) return fail(facts.encoder->error());
    if (!**facts.encoder) return fail(kNoEncoderText);
    draft.hwaccels = **facts.hwaccels;
    draft.encoder = ***facts.encoder;

    const SourceFacts& source = **facts.source;
    draft.source = &source;
    draft.timing = derive_timing(request.trim_start_seconds, request.trim_end_seconds, source.duration_seconds);

    if (auto quality = check_quality_target(request); !quality) return fail(quality.error());
    if (auto rules = check_two_pass_rules(request); !rules) return fail(rules.error());
    if (auto loudness = check_loudness(request); !loudness) return fail(loudness.error());

    // Which tracks go where: a file with nothing to convert, a chosen track the file lacks or a
    // subtitle the container cannot hold is refused here.
    auto streams = plan_streams(source.streams, source.chapter_count, request.tracks, request.container);
    if (!streams) return fail(streams.error());

    // Pairs the container cannot hold would fail only once ffmpeg has encoded the first frames.
    const std::string codec = resolve_codec(request.vcodec, request.container);
    if (auto video = check_container_video(request.container, codec); !video) return fail(video.error());
    if (source.streams) {
        // Every audio track written, not only the first.
        for (const MediaStream* track : planned_audio(*streams, source.streams)) {
            SourceAudio audio{SourceAudio::Kind::Present, track->codec.value_or("")};
            if (auto checked = check_container_audio(request.container, request.acodec, audio); !checked)
                return fail(checked.error());
        }
    } else if (auto audio = check_container_audio(request.container, request.acodec, source.audio); !audio) {
        return fail(audio.error());
    }

    // The black bars go first: the height, the estimate and the size follow the kept picture.
    auto picture = picture_facts(source);
    if (crop_question(request, source) && !streams->no_video) {
        if (!facts.crop) return missing("bande nere");
        if (!*facts.crop) return fail(facts.crop->error());
        const CropDetection& found = **facts.crop;
        draft.crop_note = crop_note(found);
        draft.crop = found.crop;
        if (picture && found.crop) picture = cropped_picture(*picture, *found.crop);
    }

    // The picture height and the size to fit in, from the tracks that will be written.
    auto output = plan_output(request, OutputPlanInput{picture, written_audio_kbps(request, source, *streams),
                                                       draft.timing.duration_seconds, draft.encoder,
                                                       streams->no_video, source_video_kbps(source),
                                                       source_frame_rate(source)});
    if (!output) return fail(output.error());
    draft.streams = std::move(*streams);
    draft.output = std::move(*output);
    draft.video = source.streams ? first_stream(*source.streams, StreamKind::Video) : nullptr;
    return draft;
}

// What players need of the picture: tone mapping only where its filter works here.
Result<PicturePlan> picture_of(const Draft& draft, const JobFacts& facts) {
    bool tone_map_available = true;
    if (needs_tone_map(draft.video, draft.encoder)) {
        if (!facts.tone_map_works) return missing("tone mapping");
        if (!*facts.tone_map_works) return fail(facts.tone_map_works->error());
        tone_map_available = **facts.tone_map_works;
    }
    // A crop, like a scale, leaves even sides; it follows the deinterlacing, before any scale.
    PicturePlan plan = plan_picture(PicturePlanInput{
        draft.video, draft.encoder, draft.output.video_filter.has_value() || draft.crop.has_value(), tone_map_available});
    if (draft.crop) plan.before_scale.push_back(crop_filter(*draft.crop));
    return plan;
}

// The chain a hardware encoder gets beyond the plain frame it passed its test on.
std::optional<std::string> hardware_chain(const Draft& draft, const PicturePlan& picture) {
    if (!is_hardware_encoder(draft.encoder)) return std::nullopt;
    return picture_filter(picture, std::nullopt);
}

}  // namespace

std::optional<CropQuestion> crop_question(const ConvertRequest& request, const SourceFacts& source) {
    if (!request.crop_auto || !source.streams) return std::nullopt;
    const MediaStream* video = first_stream(*source.streams, StreamKind::Video);
    if (!video) return std::nullopt;
    return CropQuestion{video, derive_timing(request.trim_start_seconds, request.trim_end_seconds, source.duration_seconds)};
}

bool needs_stream_probe(const ConvertRequest& request) {
    return request.crop_auto || audio_check_needs_source(request.container, request.acodec) || !request.tracks.all() ||
           request.target_size_mb.has_value() || request.max_height.has_value() ||
           request.pass_count.value_or(1) == 2 || request.container == "mov" || request.loudness_lufs.has_value();
}

bool wants_two_passes(const ConvertRequest& request) {
    return request.pass_count.value_or(1) == 2 || request.target_size_mb.has_value();
}

bool needs_tone_map_test(const ConvertRequest& request, const JobFacts& facts) {
    auto draft = draft_job(request, facts);
    return draft && needs_tone_map(draft->video, draft->encoder);
}

std::optional<std::string> hardware_chain_to_test(const ConvertRequest& request, const JobFacts& facts) {
    auto draft = draft_job(request, facts);
    if (!draft) return std::nullopt;
    auto picture = picture_of(*draft, facts);
    if (!picture) return std::nullopt;
    return hardware_chain(*draft, *picture);
}

Result<ConversionJob> plan_job(const ConvertRequest& request, const JobFacts& facts) {
    auto draft = draft_job(request, facts);
    if (!draft) return fail(draft.error());
    auto planned_picture = picture_of(*draft, facts);
    if (!planned_picture) return fail(planned_picture.error());
    const PicturePlan& picture = *planned_picture;
    // A hardware encoder passed its test on a plain frame: the corrected picture (10 bit,
    // tone-mapped, deinterlaced) must reach it too, or the pass would fail after its start.
    if (hardware_chain(*draft, picture)) {
        if (!facts.hardware_chain_works) return missing("catena hardware");
        if (!*facts.hardware_chain_works) return fail(facts.hardware_chain_works->error());
        if (!**facts.hardware_chain_works) return fail(kNoEncoderText);
    }
    const SourceFacts& source = *draft->source;
    AudioLimitPlan audio_limits;
    if (source.streams)
        audio_limits = plan_audio_limits(request.acodec, planned_audio(draft->streams, source.streams), draft->streams.mapped);

    ConversionJob job;
    job.ffmpeg_path = draft->tools->ffmpeg;
    job.input_path = request.input_path;
    job.output_path = request.output_path;
    job.hw = request.hw;
    job.hwaccels = std::move(draft->hwaccels);
    job.encoder = draft->encoder;
    job.rate_control = std::move(draft->output.rate_control);
    job.speed = request.speed;
    job.acodec = request.acodec;
    job.framerate = request.framerate;
    job.video_bitrate_kbps = draft->output.video_bitrate_kbps;
    job.audio_bitrate_kbps = request.audio_bitrate_kbps;
    job.pass_count = draft->output.pass_count;
    job.seek_seconds = draft->timing.seek_seconds;
    job.segment_seconds = draft->timing.segment_seconds;
    job.duration_seconds = draft->timing.duration_seconds;
    job.streams = std::move(draft->streams);
    job.video_filter = picture_filter(picture, draft->output.video_filter);
    job.picture_args = picture.output_args;
    job.x265_params = picture.x265_params;
    job.picture_notice = picture.notice;
    job.audio_args = std::move(audio_limits.args);
    job.index_first = wants_index_first(request.container);
    const EncoderRow* encoder_row = find_encoder(job.encoder);
    job.hvc1_tag = job.index_first && encoder_row && encoder_row->codec == "hevc";
    job.target_size = std::move(draft->output.target_size);
    if (!job.streams.no_video) job.quality_target = request.quality_target;
    job.start_notes = std::move(draft->output.notes);
    if (draft->crop_note) job.start_notes.insert(job.start_notes.begin(), *draft->crop_note);
    job.start_notes.insert(job.start_notes.end(), picture.notes.begin(), picture.notes.end());
    job.start_notes.insert(job.start_notes.end(), audio_limits.notes.begin(), audio_limits.notes.end());
    job.fallback_notice = fallback_notice(request.hw, job.encoder);
    const bool audio_written = source.streams && !planned_audio(job.streams, source.streams).empty();
    job.loudness_lufs = request.loudness_lufs;
    if (job.loudness_lufs && !audio_written) {
        job.loudness_lufs.reset();
        job.start_notes.push_back(kLoudnessNoAudioText);
    }
    job.sound_first = audio_written && wants_sound_first(job);
    return job;
}

}  // namespace mavrix
