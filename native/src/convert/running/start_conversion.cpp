#include "convert/running/start_conversion.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "convert/planning/conversion_job.hpp"
#include "convert/hardware/hw_check.hpp"
#include "convert/running/job.hpp"
#include "convert/running/job_handle.hpp"
#include "convert/running/output_checks.hpp"
#include "convert/running/source_probe.hpp"
#include "host/background_task.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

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

}  // namespace

JobFacts gather_facts(const AppHandle& app, ConversionState& state, const ConvertRequest& request) {
    JobFacts facts;
    // Before any tool runs: ffmpeg would truncate an input it is also writing.
    facts.paths = check_request_paths(request.input_path, request.output_path);
    if (!facts.paths) return facts;
    facts.tools = ensure_ffmpeg_tools(app, state.tool_paths);
    if (!*facts.tools) return facts;
    const ToolPaths tools = **facts.tools;
    const std::string codec = resolve_codec(request.vcodec, request.container);

    // The source probe and the capability queries do not depend on each other: the probe
    // runs on a thread of its own meanwhile. plan_job judges their outcomes in one fixed order,
    // so the text a refusal carries does not depend on which run ended first.
    BackgroundTask<Result<SourceFacts>> probing(
        [&] { return probe_source(tools.ffmpeg, tools.ffprobe, request.input_path, needs_stream_probe(request)); });
    // Each step fails only when its tool did not answer in time; the hardware tests (cached,
    // like the queries) stop at the first candidate that works, and run only while the answers
    // before them allow a job.
    facts.capabilities = ffmpeg_capability_answers(tools.ffmpeg);
    const CapabilityAnswers& capabilities = *facts.capabilities;
    if (capabilities.version && *capabilities.version && capabilities.hwaccels) {
        facts.hwaccels = usable_hwaccels(tools.ffmpeg, request.hw, *capabilities.hwaccels);
        if (*facts.hwaccels && capabilities.encoders)
            facts.encoder = choose_usable_encoder(tools.ffmpeg, request.hw, codec, *capabilities.encoders,
                                                  request.speed, wants_two_passes(request));
    }
    facts.source = probing.get();
    // The black bars, only for a job the answers so far allow.
    if (*facts.source && facts.encoder && *facts.encoder && **facts.encoder)
        if (auto question = crop_question(request, **facts.source))
            facts.crop = detect_crop(tools.ffmpeg, request.input_path, *question->video, question->timing.seek_seconds,
                                     question->timing.duration_seconds);

    // The later tests, only where the plan so far needs them.
    if (needs_tone_map_test(request, facts)) facts.tone_map_works = tone_map_works(tools.ffmpeg);
    if (auto chain = hardware_chain_to_test(request, facts)) {
        const std::string& encoder = ***facts.encoder;
        facts.hardware_chain_works = hardware_encoder_works(tools.ffmpeg, encoder, chain);
    }
    return facts;
}

namespace {

// Everything up to the job record; on success the job stays marked active in the slot.
Result<ConversionJob> preflight(const AppPtr& app, const ConvertRequest& request, bool queued) {
    ConversionState& state = conversion_state(*app);
    auto id = reserve_job(state, queued);
    if (!id) return fail(id.error());
    JobReservation reservation(state, *id);
    auto job = plan_job(request, gather_facts(*app, state, request));
    if (!job) return fail(job.error());
    job->job_id = reservation.id();
    job->app = std::make_shared<JobHandle>(app, job->job_id);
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
