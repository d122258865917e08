#include "convert/start_conversion.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "convert/conversion_job.hpp"
#include "convert/encoders.hpp"
#include "convert/hw_check.hpp"
#include "convert/job.hpp"
#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "probe/mp4_duration.hpp"
#include "probe/number_rules.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

JobTiming derive_timing(std::optional<double> trim_start, std::optional<double> trim_end,
                        std::optional<double> total_seconds) {
    const double start = trim_start.value_or(0.0);
    std::optional<double> trimmed;
    if (trim_end) {
        if (*trim_end > start) trimmed = *trim_end - start;
    } else if (total_seconds && start > 0 && *total_seconds > start) {
        trimmed = *total_seconds - start;
    }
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

Result<std::optional<double>> probe_input_duration(const std::string& ffmpeg_path,
                                                   const std::optional<std::string>& ffprobe_path,
                                                   const std::string& input_path) {
    const std::string input_arg = path_argument(input_path);
    if (ffprobe_path) {
        auto out = capture_stdout(ProcessCommand{
            *ffprobe_path,
            {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", input_arg}});
        if (!out) return fail(out.error());
        if (*out)
            if (auto seconds = parse_float_rule(**out)) return seconds;
    }
    if (auto seconds = mp4_duration_seconds(input_path)) return seconds;
    ProcessCommand query{ffmpeg_path, {"-hide_banner", "-i", input_arg}};
    auto run = run_captured(query, false, true);
    if (run && run->timed_out) return fail(timeout_text(query));
    if (!run) return std::optional<double>();
    return ffmpeg_probe_from_stderr(utf8_lossy(run->err)).duration_seconds;
}

namespace {

// Everything up to the job record; on success the job is marked active in the slot
// before the lock is released.
Result<ConversionJob> preflight(const AppPtr& app, const ConvertRequest& request, bool queued) {
    ConversionState& state = app->state();
    auto slot = state.child.lock();
    if (slot.damaged()) return fail(kLockFailureText);
    // A job counts as running for its whole life, also before and between its passes.
    if (slot->child || slot->job_active || (slot->queue_active && !queued)) return fail(kBusyText);

    auto tools = ensure_ffmpeg_tools(*app, state);
    if (!tools) return fail(tools.error());
    const std::string& ffmpeg = tools->ffmpeg;
    // Each query below fails only when its tool did not answer in time.
    auto version = ffmpeg_version(ffmpeg);
    if (!version) return fail(version.error());
    if (!*version) return fail(kFfmpegNotRunningText);
    auto listed_hwaccels = ffmpeg_hwaccels(ffmpeg);
    if (!listed_hwaccels) return fail(listed_hwaccels.error());
    auto hwaccels = usable_hwaccels(ffmpeg, request.hw, *listed_hwaccels);
    if (!hwaccels) return fail(hwaccels.error());
    auto listed = ffmpeg_encoders(ffmpeg);
    if (!listed) return fail(listed.error());

    auto total = probe_input_duration(ffmpeg, tools->ffprobe, request.input_path);
    if (!total) return fail(total.error());
    JobTiming timing = derive_timing(request.trim_start_seconds, request.trim_end_seconds, *total);

    const std::string codec = resolve_codec(request.vcodec, request.container);
    auto usable_or_timeout = usable_encoders(ffmpeg, request.hw, codec, *listed);
    if (!usable_or_timeout) return fail(usable_or_timeout.error());
    const auto& usable = *usable_or_timeout;
    auto encoder = pick_video_encoder(request.hw, codec, usable);
    if (!encoder) encoder = pick_video_encoder("none", codec, usable);
    if (!encoder) return fail(kNoEncoderText);

    const std::uint8_t pass_count = request.pass_count.value_or(1);
    if (pass_count == 2 && !request.video_bitrate_kbps) return fail(kTwoPassNeedsBitrateText);
    std::string rate_control = request.rate_control.value_or("vbr");
    if (pass_count == 2 && rate_control == "cbr") return fail(kTwoPassOnlyVbrText);

    ConversionJob job;
    job.ffmpeg_path = ffmpeg;
    job.input_path = request.input_path;
    job.output_path = request.output_path;
    job.hw = request.hw;
    job.hwaccels = std::move(*hwaccels);
    job.encoder = std::move(*encoder);
    job.rate_control = std::move(rate_control);
    job.acodec = request.acodec;
    job.framerate = request.framerate;
    job.video_bitrate_kbps = request.video_bitrate_kbps;
    job.audio_bitrate_kbps = request.audio_bitrate_kbps;
    job.pass_count = pass_count;
    job.seek_seconds = timing.seek_seconds;
    job.segment_seconds = timing.segment_seconds;
    job.duration_seconds = timing.duration_seconds;
    job.app = app;

    slot->job_active = true;
    slot->cancel_requested = false;
    return job;
}

}  // namespace

Result<void> start_conversion(const AppPtr& app, const ConvertRequest& request, bool queued) {
    auto job = preflight(app, request, queued);
    if (!job) return fail(job.error());
    try {
        std::thread(run_conversion_job, std::move(job).value()).detach();
    } catch (const std::system_error& e) {
        // Nothing sensible can follow: the job is marked running and would never end.
        std::fprintf(stderr, "impossibile avviare il thread di conversione: %s\n", e.what());
        std::abort();
    }
    return {};
}

}  // namespace mavrix
