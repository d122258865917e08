#include "convert/start_conversion.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "convert/audio_limits.hpp"
#include "convert/container_support.hpp"
#include "convert/conversion_job.hpp"
#include "convert/encoders.hpp"
#include "convert/hardware_methods.hpp"
#include "convert/hw_check.hpp"
#include "convert/index_first.hpp"
#include "convert/picture_plan.hpp"
#include "convert/job.hpp"
#include "convert/job_handle.hpp"
#include "convert/output_checks.hpp"
#include "convert/source_probe.hpp"
#include "convert/stream_plan.hpp"
#include "host/background_task.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"
#include "tools/tool_locator.hpp"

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

// The job's place in the child slot, taken before any tool runs and given back unless the
// pre-flight hands the job on: from then on the job counts as living, so a second start is
// refused and a cancel marks it, while the slot's lock stays free for the tools' whole run
// (a cancel never waits for them).
class JobReservation {
public:
    JobReservation(ConversionState& state, std::uint64_t id) : state_(state), id_(id) {}
    JobReservation(const JobReservation&) = delete;
    JobReservation& operator=(const JobReservation&) = delete;
    ~JobReservation() {
        if (!id_) return;
        auto slot = state_.child.lock();
        if (slot->job_id != id_) return;
        slot->job_active = false;
        slot->job_id = 0;
        slot->cancel_requested = false;
    }
    std::uint64_t id() const { return id_; }
    void hand_on() { id_ = 0; }

private:
    ConversionState& state_;
    std::uint64_t id_;
};

Result<std::uint64_t> reserve_job(ConversionState& state, bool queued) {
    auto slot = state.child.lock();
    if (slot.damaged()) return fail(kLockFailureText);
    // A job counts as running for its whole life, also before and between its passes.
    if (slot->child || slot->job_active || (slot->queue_active && !queued)) return fail(kBusyText);
    slot->job_active = true;
    slot->cancel_requested = false;
    slot->job_id = ++slot->last_job_id;
    return slot->job_id;
}

// Everything up to the job record; on success the job stays marked active in the slot.
Result<ConversionJob> preflight(const AppPtr& app, const ConvertRequest& request, bool queued) {
    ConversionState& state = conversion_state(*app);
    auto id = reserve_job(state, queued);
    if (!id) return fail(id.error());
    JobReservation reservation(state, *id);
    // Before any tool runs: ffmpeg would truncate an input it is also writing.
    if (auto paths = check_request_paths(request.input_path, request.output_path); !paths) return fail(paths.error());

    auto tools = ensure_ffmpeg_tools(*app, state.tool_paths);
    if (!tools) return fail(tools.error());
    const std::string& ffmpeg = tools->ffmpeg;
    const std::string codec = resolve_codec(request.vcodec, request.container);

    // The source probe and the capability queries do not depend on each other: the probe
    // runs on a thread of its own meanwhile. Their outcomes are judged below in the same order
    // as ever, so the text a refusal carries does not depend on which run ended first.
    BackgroundTask<Result<SourceFacts>> probing([&] {
        return probe_source(ffmpeg, tools->ffprobe, request.input_path,
                            audio_check_needs_source(request.container, request.acodec) || !request.tracks.all() ||
                                request.target_size_mb.has_value() || request.max_height.has_value() ||
                                request.pass_count.value_or(1) == 2 || request.container == "mov");
    });
    // Each step below fails only when its tool did not answer in time; the hardware tests
    // (cached, like the queries) stop at the first candidate that works.
    std::optional<Failure> refused;
    std::vector<std::string> hwaccels;
    Result<std::optional<std::string>> encoder = std::optional<std::string>();
    auto capabilities = ffmpeg_capability_answers(ffmpeg);
    if (!capabilities.version) {
        refused = fail(capabilities.version.error());
    } else if (!*capabilities.version) {
        refused = fail(kFfmpegNotRunningText);
    } else if (!capabilities.hwaccels) {
        refused = fail(capabilities.hwaccels.error());
    } else if (auto usable = usable_hwaccels(ffmpeg, request.hw, *capabilities.hwaccels); !usable) {
        refused = fail(usable.error());
    } else if (!capabilities.encoders) {
        refused = fail(capabilities.encoders.error());
    } else {
        hwaccels = std::move(*usable);
        encoder = choose_usable_encoder(ffmpeg, request.hw, codec, *capabilities.encoders);
    }
    const auto& probed = probing.get();
    if (refused) return *refused;
    if (!probed) return fail(probed.error());
    if (!encoder) return fail(encoder.error());
    if (!*encoder) return fail(kNoEncoderText);

    const SourceFacts& source = *probed;
    JobTiming timing = derive_timing(request.trim_start_seconds, request.trim_end_seconds, source.duration_seconds);

    if (auto rules = check_two_pass_rules(request); !rules) return fail(rules.error());

    // Which tracks go where: a file with nothing to convert, a chosen track the file lacks or a
    // subtitle the container cannot hold is refused here.
    auto plan = plan_streams(source.streams, source.chapter_count, request.tracks, request.container);
    if (!plan) return fail(plan.error());

    // Pairs the container cannot hold would fail only once ffmpeg has encoded the first frames.
    if (auto video = check_container_video(request.container, codec); !video) return fail(video.error());
    if (source.streams) {
        // Every audio track written, not only the first.
        for (const MediaStream* track : planned_audio(*plan, source.streams)) {
            SourceAudio audio{SourceAudio::Kind::Present, track->codec.value_or("")};
            if (auto checked = check_container_audio(request.container, request.acodec, audio); !checked)
                return fail(checked.error());
        }
    } else if (auto audio = check_container_audio(request.container, request.acodec, source.audio); !audio) {
        return fail(audio.error());
    }

    // The picture height and the size to fit in, from the tracks that will be written.
    auto output = plan_output(request, OutputPlanInput{picture_facts(source), written_audio_kbps(request, source, *plan),
                                                       timing.duration_seconds, **encoder, plan->no_video,
                                                       source_video_kbps(source)});
    if (!output) return fail(output.error());

    // What players need of the picture and the audio; nothing for a plain source.
    const MediaStream* video = source.streams ? first_stream(*source.streams, StreamKind::Video) : nullptr;
    bool tone_map_available = true;
    if (needs_tone_map(video, **encoder)) {
        auto works = tone_map_works(ffmpeg);
        if (!works) return fail(works.error());
        tone_map_available = *works;
    }
    const PicturePlan picture =
        plan_picture(PicturePlanInput{video, **encoder, output->video_filter.has_value(), tone_map_available});
    // A hardware encoder passed its test on a plain frame: the corrected picture (10 bit,
    // tone-mapped, deinterlaced) must reach it too, or the pass would fail after its start.
    if (is_hardware_encoder(**encoder))
        if (auto chain = picture_filter(picture, std::nullopt)) {
            auto works = hardware_encoder_works(ffmpeg, **encoder, chain);
            if (!works) return fail(works.error());
            if (!*works) return fail(kNoEncoderText);
        }
    AudioLimitPlan audio_limits;
    if (source.streams) audio_limits = plan_audio_limits(request.acodec, planned_audio(*plan, source.streams), plan->mapped);

    ConversionJob job;
    job.ffmpeg_path = ffmpeg;
    job.input_path = request.input_path;
    job.output_path = request.output_path;
    job.hw = request.hw;
    job.hwaccels = std::move(hwaccels);
    job.encoder = std::move(**encoder);
    job.rate_control = std::move(output->rate_control);
    job.acodec = request.acodec;
    job.framerate = request.framerate;
    job.video_bitrate_kbps = output->video_bitrate_kbps;
    job.audio_bitrate_kbps = request.audio_bitrate_kbps;
    job.pass_count = output->pass_count;
    job.seek_seconds = timing.seek_seconds;
    job.segment_seconds = timing.segment_seconds;
    job.duration_seconds = timing.duration_seconds;
    job.streams = std::move(*plan);
    job.video_filter = picture_filter(picture, output->video_filter);
    job.picture_args = picture.output_args;
    job.x265_params = picture.x265_params;
    job.picture_notice = picture.notice;
    job.audio_args = std::move(audio_limits.args);
    job.index_first = wants_index_first(request.container);
    const EncoderRow* encoder_row = find_encoder(job.encoder);
    job.hvc1_tag = job.index_first && encoder_row && encoder_row->codec == "hevc";
    job.target_size = std::move(output->target_size);
    job.start_notes = std::move(output->notes);
    job.start_notes.insert(job.start_notes.end(), picture.notes.begin(), picture.notes.end());
    job.start_notes.insert(job.start_notes.end(), audio_limits.notes.begin(), audio_limits.notes.end());
    job.fallback_notice = fallback_notice(request.hw, job.encoder);
    job.job_id = reservation.id();
    job.app = std::make_shared<JobHandle>(app, job.job_id);

    reservation.hand_on();
    return job;
}

}  // namespace

Result<std::uint64_t> start_conversion(const AppPtr& app, const ConvertRequest& request, bool queued) {
    auto job = preflight(app, request, queued);
    if (!job) return fail(job.error());
    const std::uint64_t job_id = job->job_id;
    try {
        std::thread(run_conversion_job, std::move(job).value()).detach();
    } catch (const std::system_error& e) {
        // Nothing sensible can follow: the job is marked running and would never end.
        std::fprintf(stderr, "impossibile avviare il thread di conversione: %s\n", e.what());
        std::abort();
    }
    return job_id;
}

}  // namespace mavrix
