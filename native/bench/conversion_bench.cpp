// Two measurements of the conversion engine, against the bare tool in the same run:
//  1. the same conversion through `mavrix-cli start_conversion`, in process, and through
//     ffmpeg run directly with the identical argument vector, alternated: the wall-time ratios
//     (pre-flight and event forwarding included), for "hw" "none" and "auto", with the
//     capability cache cold and warm (goal at most 1.05 cold, 1.02 warm);
//  2. a cancel storm: conversions cancelled at random moments, counting final events,
//     leftover ffmpeg processes and the state of the child slot (goal: one final event
//     per conversion, nothing left over).
// Usage: conversion_bench [rounds] [storm-size] [clip-seconds]
// MAVRIX_CLI names another mavrix-cli to measure; MAVRIX_CLI_BEFORE one more, alternated with
// the others in every round (an older build, to compare in the same run).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/running/cancel_conversion.hpp"
#include "convert/planning/conversion_job.hpp"
#include "convert/hardware/hw_check.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/running/start_conversion.hpp"
#include "host/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "tools/capabilities.hpp"
#include "tools/capability_cache.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mavrix::Json;

namespace {

// The lookup's result is dereferenced without a check, so the bench can only run where the
// executable's own folder can be found.
fs::path bin_dir() { return *mavrix::running_executable_dir(); }
fs::path staged_ffmpeg() { return bin_dir() / "ffmpeg" / "ffmpeg"; }

// Reads the steady clock, so a change of the system time during a run cannot bend a measurement.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds (user + system) of the reaped children and their reaped descendants so far.
double children_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    // A timeval holds whole seconds and microseconds apart: 2 s and 500000 µs become 2.5.
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Takes the vector by value, so sorting leaves the caller's samples in the order they were
// measured. The vector must not be empty. An even count gives the upper of the two middle values:
// with four samples that is index 2, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the command to its end and tells apart a program that could not be started from one that
// ended badly; both are reported on stderr and give false, on which the callers end the bench.
bool run_ok(const mavrix::ProcessCommand& cmd, bool quiet_stdout = true) {
    // The bare encodes measured here are as long as the conversions: no tool deadline.
    auto run = mavrix::run_captured(cmd, quiet_stdout, true, std::chrono::hours(24));
    if (!run) {
        std::fprintf(stderr, "cannot start %s: %s\n", cmd.program.c_str(), run.error().c_str());
        return false;
    }
    if (!run->status.success()) {
        std::fprintf(stderr, "%s failed (%s): %s\n", cmd.program.c_str(), run->status.describe().c_str(),
                     run->err.c_str());
        return false;
    }
    return true;
}

// Counts final events; everything else is dropped.
class StormApp final : public mavrix::AppHandle {
public:
    // Conversions may report from threads other than main's, so the counters are changed under the
    // mutex that the waiting and reading methods also take.
    void emit(const std::string& event, const Json&, const mavrix::EventTags& = {}) override {
        if (event != mavrix::kEventDone && event != mavrix::kEventError) return;
        std::lock_guard<std::mutex> lock(mutex_);
        (event == mavrix::kEventDone ? done_ : errors_)++;
        // Wakes wait_for_finals, which counts again under the same mutex; without this it would
        // notice a final only at its time limit.
        changed_.notify_all();
    }
    // Offers one service, the conversion state, and null for every other type. It is the same
    // object that state() returns, which lets the storm look into the slot from outside.
    void* find_service(const std::type_info& type) override {
        return type == typeid(mavrix::ConversionState) ? &state_ : nullptr;
    }
    mavrix::ConversionState& state() { return state_; }
    int finals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_ + errors_;
    }
    // n is a total since this object was made, not a number of further events: after three
    // finished conversions, waiting for the fourth means passing 4. The predicate is tested before
    // sleeping, so a final that arrived before the call is not missed. False means that the limit
    // passed first.
    bool wait_for_finals(int n, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done_ + errors_ >= n; });
    }
    int done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    int errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    mavrix::ConversionState state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int done_ = 0;
    int errors_ = 0;
};

// Children of this process that are still running or unreaped.
int leftover_children() {
    int n = 0;
    // Entries that are not processes have no stat file to open there and are skipped, as is a
    // process that vanishes between the listing and the open.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string stat_path = (entry.path() / "stat").string();
        FILE* f = std::fopen(stat_path.c_str(), "r");
        if (!f) continue;
        int pid = 0, ppid = 0;
        char comm[256] = {0}, state = 0;
        // The fourth field is the parent's pid, so all four must be read before the comparison
        // means anything. An ended child keeps its entry until it is waited for, which is why
        // unreaped ones count too.
        if (std::fscanf(f, "%d %255s %c %d", &pid, comm, &state, &ppid) == 4 && ppid == ::getpid()) ++n;
        std::fclose(f);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number. Zero rounds skip the timing loops and their
    // medians, and a storm size of zero ends the program after the first part.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int storm = argc > 2 ? std::atoi(argv[2]) : 50;
    int clip_seconds = argc > 3 ? std::atoi(argv[3]) : 12;

    // The pid in the name keeps two benches running at once out of each other's files.
    fs::path work = fs::temp_directory_path() / ("mavrix-conversion-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    // Removes the folder on every return from main, early failures included. It is declared before
    // the app objects, so it is destroyed after them. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    struct RemoveAtExit {
        fs::path dir;
        ~RemoveAtExit() {
            std::error_code ignore;
            fs::remove_all(dir, ignore);
        }
    } cleanup{work};
    fs::path input = work / "input.mp4";
    std::printf("making a %d s 640x360 clip...\n", clip_seconds);
    std::fflush(stdout);
    if (!run_ok({staged_ffmpeg().string(),
                 {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=640x360:rate=25:duration=" + std::to_string(clip_seconds), "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(clip_seconds), "-c:v", "libx264",
                  "-preset", "ultrafast", "-c:a", "aac", input.string()}}))
        return 1;

    // 1. The same conversion, through mavrix-cli, in process and through bare ffmpeg with the
    //    argument vector the pre-flight builds, alternated, for "hw" "none" and "auto", with the
    //    capability cache cold (a fresh cache folder for each run, nothing in memory) and warm.
    const fs::path cli_program = std::getenv("MAVRIX_CLI") ? fs::path(std::getenv("MAVRIX_CLI")) : bin_dir() / "mavrix-cli";
    const fs::path warm_cache = work / "cache-warm";
    const std::string ffmpeg = staged_ffmpeg().string();
    int cold_serial = 0;
    // Chooses the cache folder through the environment, which reaches both this process and the
    // mavrix-cli it starts. A cold call takes a new number each time (cache-cold-0, cache-cold-1,
    // ...), so no cold run finds a folder an earlier one filled; answers held in memory are
    // dropped as well, since a new folder alone would not make the in-process run cold.
    auto use_cache = [&](bool warm) {
        fs::path folder = warm ? warm_cache : work / ("cache-cold-" + std::to_string(cold_serial++));
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
        if (!warm) mavrix::forget_remembered_answers();
    };
    // Selected before the first query, so that what it stores on disk goes into the warm folder
    // and not into the user's own cache.
    use_cache(true);
    auto capabilities = mavrix::ffmpeg_capabilities(ffmpeg);
    if (!capabilities) {
        std::fprintf(stderr, "ffmpeg_capabilities: %s\n", capabilities.error().c_str());
        return 1;
    }

    // One app serves all in-process runs of this part, so its finals add up across hw values and
    // cache states; inproc_runs keeps the matching total to wait for.
    auto inproc = std::make_shared<StormApp>();
    int inproc_runs = 0;
    const char* before_env = std::getenv("MAVRIX_CLI_BEFORE");
    std::optional<fs::path> before_program;
    // A variable that is set but empty counts as not set.
    if (before_env && *before_env) before_program = fs::path(before_env);
    std::printf("mavrix-cli: %s%s%s\n", cli_program.c_str(), before_program ? "; before: " : "",
                before_program ? before_program->c_str() : "");
    for (const char* hw : {"none", "auto"}) {
        fs::path out_cli = work / "cli.mp4", out_bare = work / "bare.mp4";
        Json request = {{"input_path", input.string()}, {"output_path", out_cli.string()}, {"container", "mp4"},
                        {"hw", hw}, {"vcodec", "h264"}, {"acodec", "aac"}};
        // What the pre-flight fills for that request.
        mavrix::ConversionJob job;
        job.ffmpeg_path = ffmpeg;
        job.input_path = input.string();
        job.output_path = out_bare.string();
        job.hw = hw;
        job.hwaccels = mavrix::usable_hwaccels(ffmpeg, hw, capabilities->hwaccels).value();
        // There are two layers: value() unwraps the outcome of the check, and what remains is
        // empty when no usable encoder was found.
        auto encoder = mavrix::choose_usable_encoder(ffmpeg, hw, "h264", capabilities->encoders).value();
        if (!encoder) {
            std::fprintf(stderr, "no encoder for hw %s\n", hw);
            return 1;
        }
        job.encoder = *encoder;
        job.acodec = "aac";
        // The bare run writes to a file of its own; the encoder and acceleration settings come
        // from the same functions and capabilities for each hw value, so the comparison is of the
        // same work.
        mavrix::ProcessCommand bare = mavrix::build_pass_command(job, std::nullopt, false, 1, job.output_path, false);
        mavrix::ProcessCommand cli{cli_program.string(), {"start_conversion", Json{{"request", request}}.dump()}};
        // Copies the arguments too, so the two command lines differ in the program alone.
        mavrix::ProcessCommand cli_before = cli;
        if (before_program) cli_before.program = before_program->string();
        Json inproc_request = request;
        inproc_request["output_path"] = (work / "inproc.mp4").string();

        // Cold comes first and warm second, which leaves the warm folder selected when the next hw
        // value is prepared above.
        for (bool warm : {false, true}) {
            std::vector<double> cli_times, bare_times, answer_times, inproc_times, cli_cpu, bare_cpu, before_times;
            // Each round runs the contenders in another order, so none always follows the same one.
            auto run_bare = [&] {
                // The counter covers all children reaped so far, so a run's share is the
                // difference: 10.0 s before and 12.5 s after make 2.5 s. It is read again only
                // after run_ok has returned with the ended child's status.
                double cpu = children_cpu_seconds();
                auto t = Clock::now();
                if (!run_ok(bare)) return false;
                bare_times.push_back(seconds_since(t));
                bare_cpu.push_back(children_cpu_seconds() - cpu);
                return true;
            };
            auto run_cli = [&] {
                // Done before the clock starts, so choosing the folder is not part of the measured
                // time.
                use_cache(warm);
                double cpu = children_cpu_seconds();
                auto t = Clock::now();
                if (!run_ok(cli)) return false;
                cli_times.push_back(seconds_since(t));
                cli_cpu.push_back(children_cpu_seconds() - cpu);
                return true;
            };
            auto run_before = [&] {
                // Without a second program this does nothing and succeeds, so the list of
                // contenders keeps its four places.
                if (!before_program) return true;
                auto t = Clock::now();
                if (!run_ok(cli_before)) return false;
                before_times.push_back(seconds_since(t));
                return true;
            };
            auto run_inproc = [&] {
                use_cache(warm);
                auto t = Clock::now();
                // The call answers once the conversion has been accepted, while the encode goes
                // on; the time up to here is therefore the pre-flight, and the time after the wait
                // below is the whole conversion.
                auto answer = mavrix::dispatch(inproc, "start_conversion", Json{{"request", inproc_request}});
                answer_times.push_back(seconds_since(t));
                ++inproc_runs;
                // The wait is skipped when the start was refused, since no final would come.
                // errors() covers all in-process runs so far, and a single error ends the bench.
                if (answer.kind != mavrix::CommandOutcome::Kind::Value ||
                    !inproc->wait_for_finals(inproc_runs, std::chrono::seconds(600)) || inproc->errors() != 0) {
                    std::fprintf(stderr, "in-process conversion failed: %s\n", answer.failure.c_str());
                    return false;
                }
                inproc_times.push_back(seconds_since(t));
                return true;
            };
            std::vector<std::function<bool()>> contenders{run_bare, run_cli, run_before, run_inproc};
            for (int i = 0; i < rounds; ++i) {
                // Round i starts at place i modulo 4 and wraps round: round 0 begins with bare
                // ffmpeg, round 1 begins with mavrix-cli and ends with bare ffmpeg.
                for (std::size_t k = 0; k < contenders.size(); ++k)
                    if (!contenders[(k + static_cast<std::size_t>(i)) % contenders.size()]()) return 1;
                std::printf("hw %s, cache %s, round %d: bare ffmpeg %.3f s, mavrix-cli %.3f s, in process %.3f s "
                            "(pre-flight %.3f s)\n",
                            hw, warm ? "warm" : "cold", i + 1, bare_times.back(), cli_times.back(), inproc_times.back(),
                            answer_times.back());
                std::fflush(stdout);
            }
            // With no rounds the sample vectors are empty, and median needs at least one value.
            if (rounds <= 0) continue;
            double bare_median = median(bare_times), cli_median = median(cli_times);
            double answer_median = median(answer_times), inproc_median = median(inproc_times);
            // For example, bare 2.00 s, in process 2.08 s and pre-flight 0.05 s give a ratio of
            // 1.04, and (2.08 - 0.05) / 2.00 = 1.015 without the pre-flight. The goals are only
            // printed; a missed one does not change the exit status.
            std::printf(
                "conversion hw %s, cache %s (encoder %s): bare ffmpeg median %.3f s; mavrix-cli median %.3f s, "
                "ratio %.3f; in process median %.3f s, ratio %.3f (goal <= %s); pre-flight %.3f s, "
                "in process without it %.3f\n",
                hw, warm ? "warm" : "cold", job.encoder.c_str(), bare_median, cli_median, cli_median / bare_median,
                inproc_median, inproc_median / bare_median, warm ? "1.02" : "1.05", answer_median,
                (inproc_median - answer_median) / bare_median);
            if (before_program)
                std::printf("conversion hw %s, cache %s: before mavrix-cli median %.3f s, ratio %.3f\n", hw,
                            warm ? "warm" : "cold", median(before_times), median(before_times) / bare_median);
            // CPU time does not depend on what else the machine runs.
            std::printf("cpu time hw %s, cache %s: bare ffmpeg median %.3f s, mavrix-cli (with its ffmpeg runs) "
                        "median %.3f s, ratio %.3f\n",
                        hw, warm ? "warm" : "cold", median(bare_cpu), median(cli_cpu),
                        median(cli_cpu) / median(bare_cpu));
            std::fflush(stdout);
        }
    }
    if (storm <= 0) return 0;

    // 2. The cancel storm: two-pass jobs, cancelled anywhere from the answer to past the end.
    auto app = std::make_shared<StormApp>();
    fs::path short_input = work / "short.mp4";
    if (!run_ok({staged_ffmpeg().string(),
                 {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
                  short_input.string()}}))
        return 1;
    // Every storm conversion writes the same output file, which works because each is waited for
    // before the next one starts.
    Json storm_request = {{"input_path", short_input.string()}, {"output_path", (work / "storm.mkv").string()},
                          {"container", "mkv"}, {"hw", "none"}, {"vcodec", "h264"}, {"acodec", "copy"},
                          {"pass_count", 2}, {"video_bitrate_kbps", 300}};
    // One uncancelled run gives the span the cancels are spread over.
    auto t = Clock::now();
    auto first = mavrix::dispatch(app, "start_conversion", Json{{"request", storm_request}});
    if (first.kind != mavrix::CommandOutcome::Kind::Value || !app->wait_for_finals(1, std::chrono::seconds(300))) {
        std::fprintf(stderr, "the reference conversion failed: %s\n", first.failure.c_str());
        return 1;
    }
    double span = seconds_since(t);
    // The reference run has already delivered one final, so the totals to wait for start from 1.
    int expected = 1;

    // The fixed seed repeats the same sequence of draws in every run, so the cancels fall at the
    // same fractions of the measured span.
    std::mt19937 rng(12345);
    // A reference run of 3.0 s gives moments from 0 to 3.3 s, so about one cancel in eleven is
    // drawn past the reference time and can meet a job that has already ended.
    std::uniform_real_distribution<double> moment(0.0, span * 1.1);
    int refused = 0, slot_dirty = 0, children_after_final = 0;
    auto storm_start = Clock::now();
    for (int i = 0; i < storm; ++i) {
        auto answer = mavrix::dispatch(app, "start_conversion", Json{{"request", storm_request}});
        if (answer.kind != mavrix::CommandOutcome::Kind::Value) {
            // A refused start sends no final, so expected stays as it is; raising it would make
            // the next wait run into its limit.
            ++refused;
            std::fprintf(stderr, "start %d refused: %s\n", i, answer.failure.c_str());
            continue;
        }
        ++expected;
        std::this_thread::sleep_for(std::chrono::duration<double>(moment(rng)));
        // The answer is not looked at, because the conversion may have finished before the cancel.
        // The final event, done or error, is what counts.
        mavrix::dispatch(app, "cancel_conversion", Json::object());
        if (!app->wait_for_finals(expected, std::chrono::seconds(300))) {
            std::fprintf(stderr, "conversion %d never ended\n", i);
            return 1;
        }
        {
            // Looked at after the final has arrived and before the next start, when nothing should
            // occupy the slot. The inner block releases the lock before the processes are counted
            // and the next conversion is started.
            auto slot = app->state().child.lock();
            if (slot->child || slot->job_active || slot->cancel_requested) ++slot_dirty;
        }
        if (leftover_children() != 0) ++children_after_final;
    }
    double storm_seconds = seconds_since(storm_start);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a late second final would show here
    // The reference run's final is taken off: 51 events after a storm of 50 leave 50. A larger
    // number means that some conversion sent two.
    int finals = app->finals() - 1;
    std::printf(
        "cancel storm: %d conversions in %.1f s (reference run %.2f s): %d final events (%d errors, %d done), "
        "%d refused starts, %d with a non-empty slot after the final, %d with ffmpeg children left after the final, "
        "%d children at the end (goal: %d finals, 0 leftovers)\n",
        storm, storm_seconds, span, finals, app->errors(), app->done() - 1, refused, slot_dirty, children_after_final,
        leftover_children(), storm);
    // Refused starts need no test of their own, since each leaves the finals short: one refusal in
    // 50 gives 49 and exit status 1.
    return finals == storm && slot_dirty == 0 && children_after_final == 0 ? 0 : 1;
}
