#include "convert/running/estimate_time.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>

#include "convert/planning/conversion_job.hpp"
#include "convert/planning/job_plan.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/planning/time_estimate.hpp"
#include "convert/running/progress_reader.hpp"
#include "convert/running/start_conversion.hpp"
#include "probe/media_streams.hpp"
#include "tools/capability_cache.hpp"
#include "tools/process.hpp"

namespace mavrix {

namespace {

using Clock = std::chrono::steady_clock;

// ffmpeg's progress records every quarter second rather than its default half: a trial of two
// seconds then has enough of them to tell a pace.
constexpr const char* kTrialStatsPeriod = "0.25";

// What an earlier estimate keeps: the machine's load changes, so not for long.
constexpr std::chrono::minutes kCacheLife{10};
constexpr std::size_t kCacheEntries = 64;

struct CachedEstimate {
    TimeEstimate estimate;
    Clock::time_point made;
};

struct EstimateCache {
    std::mutex mutex;
    std::map<std::string, CachedEstimate> entries;
};

EstimateCache& estimate_cache() {
    static EstimateCache cache;
    return cache;
}

// The file as it is now (so a changed file is tried again) and the request without its output
// path, which changes nothing the encoder does.
std::optional<std::string> cache_key(const ConvertRequest& request) {
    auto identity = file_identity(request.input_path);
    if (!identity) return std::nullopt;
    ConvertRequest keyed = request;
    keyed.output_path.clear();
    return std::to_string(identity->device) + ":" + std::to_string(identity->inode) + ":" +
           std::to_string(identity->size) + ":" + std::to_string(identity->modified_ns) + ":" + request.input_path +
           "\n" + to_json(keyed).dump();
}

std::optional<TimeEstimate> cached_estimate(const std::string& key) {
    EstimateCache& cache = estimate_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.entries.find(key);
    if (found == cache.entries.end()) return std::nullopt;
    if (Clock::now() - found->second.made > kCacheLife) {
        cache.entries.erase(found);
        return std::nullopt;
    }
    TimeEstimate estimate = found->second.estimate;
    estimate.cached = true;
    return estimate;
}

void keep_estimate(const std::string& key, const TimeEstimate& estimate) {
    EstimateCache& cache = estimate_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.entries.size() >= kCacheEntries) {
        auto oldest = std::min_element(cache.entries.begin(), cache.entries.end(),
                                       [](const auto& a, const auto& b) { return a.second.made < b.second.made; });
        cache.entries.erase(oldest);
    }
    cache.entries[key] = CachedEstimate{estimate, Clock::now()};
}

// The trial's command: the job's own video encoding of the window's stretch, to the null
// muxer (no file). Without audio, so that the records' encoded time is the picture's; a job
// without video times its audio instead.
ProcessCommand trial_command(ConversionJob job, const TrialWindow& window) {
    job.seek_seconds = window.start_seconds > 0 ? std::optional<double>(window.start_seconds) : std::nullopt;
    job.segment_seconds = window.span_seconds;
    const bool video_only = !job.streams.no_video;
    ProcessCommand command = build_pass_command(job, std::nullopt, video_only, 1, kDiscardTarget, true);
    auto progress = std::find(command.args.begin(), command.args.end(), "-progress");
    if (progress != command.args.end())
        command.args.insert(progress, {"-stats_period", kTrialStatsPeriod});
    return command;
}

// Runs the trial until ffmpeg ends or the deadline passes (then it is killed), keeping each
// progress record's time. Fails when ffmpeg cannot start or ends with an error of its own.
Result<TrialRun> run_trial(const ProcessCommand& command, std::chrono::milliseconds deadline) {
    const Clock::time_point started = Clock::now();
    const Clock::time_point until = started + deadline;
    auto spawned = Child::spawn(command, StdioMode::Null, StdioMode::Pipe, StdioMode::Null);
    if (!spawned) return fail(std::string(kTrialFailedPrefix) + spawned.error());
    Child child = std::move(spawned).value();
    UniqueFd out = child.take_stdout();

    TrialRun run;
    LineSplitter lines;
    ProgressReader reader(std::nullopt, 0.0, 1.0);
    bool ended = false;  // "progress=end" read
    bool killed = false;
    double frames = 0.0;  // the last "frame=" value
    auto on_line = [&](std::string_view line) {
        constexpr std::string_view kFrameKey = "frame=";
        if (line.substr(0, kFrameKey.size()) == kFrameKey)
            if (auto value = parse_signed_decimal(line.substr(kFrameKey.size())); value && *value >= 0)
                frames = static_cast<double>(*value);
        auto step = reader.feed(line);
        if (step.emit) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
            run.samples.push_back({elapsed, step.emit->out_time_seconds, frames});
        }
        if (step.stop) ended = true;
        return !step.stop;
    };
    std::array<char, 8192> buf{};
    while (out.valid() && !ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            killed = child.kill();
            break;
        }
        pollfd fd{out.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline is looked at again above
        const ssize_t got = ::read(out.get(), buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            out.reset();
            break;
        }
        lines.push(std::string_view(buf.data(), static_cast<std::size_t>(got)), on_line);
    }
    out.reset();
    auto status = child.wait();
    run.elapsed_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!status) return fail(std::string(kTrialFailedPrefix) + status.error());
    if (killed) return run;
    if (!status->success()) return fail(std::string(kTrialFailedPrefix) + "ffmpeg terminato con codice: " + status->describe());
    run.finished = ended;
    return run;
}

// Frames a second of the output: the chosen rate, else the source picture's.
std::optional<double> output_frame_rate(const ConversionJob& job, const JobFacts& facts) {
    if (job.framerate) return frame_rate_value(*job.framerate);
    if (!facts.source || !*facts.source || !(*facts.source)->streams) return std::nullopt;
    const MediaStream* video = first_stream(*(*facts.source)->streams, StreamKind::Video);
    return video ? video->frame_rate : std::nullopt;
}

}  // namespace

Json to_json(const TimeEstimate& estimate) {
    Json json = Json::object();
    json["seconds"] = estimate.seconds ? Json(std::round(*estimate.seconds * 10.0) / 10.0) : Json(nullptr);
    json["basis"] = estimate.basis;
    json["at_least_seconds"] =
        estimate.at_least_seconds ? Json(std::round(*estimate.at_least_seconds * 10.0) / 10.0) : Json(nullptr);
    json["trial_seconds"] = std::round(estimate.trial_seconds * 100.0) / 100.0;
    json["cached"] = estimate.cached;
    return json;
}

Result<TimeEstimate> estimate_time(const AppHandle& app, ConversionState& state, const ConvertRequest& asked) {
    const Clock::time_point started = Clock::now();
    ConvertRequest request = asked;
    // The form may not have named an output yet; the name is only judged, never written.
    if (request.output_path.empty()) request.output_path = request.input_path + ".estimate." + request.container;

    const auto key = cache_key(request);
    if (key)
        if (auto kept = cached_estimate(*key)) return *kept;

    const JobFacts facts = gather_facts(app, state, request);
    auto job = plan_job(request, facts);
    if (!job) return fail(job.error());
    const std::optional<double> range = job->duration_seconds;
    if (!range || !(*range > 0) || !std::isfinite(*range)) return fail(kNoDurationEstimateText);
    const TrialWindow window = trial_window(job->seek_seconds.value_or(0.0), *range);

    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const auto deadline = std::clamp(kEstimateBudget - spent, kShortestTrial, kLongestTrial);
    auto run = run_trial(trial_command(*job, window), deadline);
    if (!run) return fail(run.error());

    TimeEstimate estimate;
    estimate.trial_seconds = run->elapsed_seconds;
    const unsigned passes = std::max<unsigned>(1, job->pass_count);
    estimate.seconds = extrapolate_seconds(*run, window, *range, passes);
    estimate.basis = run->finished && window.covers_range ? "whole" : "trial";
    if (!estimate.seconds) {
        // No pace of the output yet (the encoder's start and lookahead took the trial): the pace
        // at which it took frames in, which runs a little ahead of its encoding.
        estimate.seconds = least_seconds(*run, *range, output_frame_rate(*job, facts), passes);
        estimate.basis = estimate.seconds ? "frames" : "slow";
    }
    if (key) keep_estimate(*key, estimate);
    return estimate;
}

}  // namespace mavrix
