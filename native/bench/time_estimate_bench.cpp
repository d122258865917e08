// The time estimate against the real conversion, for each codec on a generated 720p clip: the
// estimate (estimate_time), what it cost, then the conversion itself (start_conversion, in
// process, pre-flight included), the ratio and the conversion's processor time. The estimate
// runs first and the conversion right after, so both see the machine's same load; on a busy
// machine compare the ratios of one run only.
// Usage: time_estimate_bench [clip-seconds] [longest-real-seconds] [codec...]
// A conversion whose estimate is longer than longest-real-seconds (default 600), or which the
// estimate calls too slow to measure, is not run.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "convert/running/conversion_state.hpp"
#include "host/app_handle.hpp"
#include "host/events.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mavrix::Json;

namespace {

// Generates one clip, then for each codec asks for a time estimate and runs the real conversion
// with the same request, printing the two side by side. A single BenchApp serves the whole run:
// emit records how a conversion ended, and wait_end blocks for that and rearms the flag for the
// next codec. Conversions must therefore go one at a time, each accepted start followed by its
// wait_end. Codecs that are refused, skipped or failed print a line of their own and stay out of
// the final count.
fs::path staged_ffmpeg() { return *mavrix::running_executable_dir() / "ffmpeg" / "ffmpeg"; }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// getrusage counts children once they have ended and been waited for, and the total grows over the
// life of the process. One reading means little alone; main subtracts two.
double children_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

double load_average() {
    double load[1] = {0};
    // getloadavg returns how many samples it stored, so anything but 1 means no figure, shown as
    // -1.
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

class BenchApp final : public mavrix::AppHandle {
public:
    void emit(const std::string& event, const Json& payload, const mavrix::EventTags& = {}) override {
        // Other events, such as log lines, leave before the lock; just the two final ones change
        // state.
        if (event != mavrix::kEventDone && event != mavrix::kEventError) return;
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        ok_ = event == mavrix::kEventDone;
        // A payload that is not a string is kept as its JSON text. failure_ is not cleared by a
        // later success, so read it only after wait_end returned false.
        if (!ok_) failure_ = payload.is_string() ? payload.get<std::string>() : payload.dump();
        changed_.notify_all();
    }
    void* find_service(const std::type_info& type) override {
        return type == typeid(mavrix::ConversionState) ? &state_ : nullptr;
    }
    bool wait_end() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
        // Without this reset the next conversion's wait_end would return at once with the previous
        // outcome.
        ended_ = false;
        return ok_;
    }
    std::string failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    mavrix::ConversionState state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool ok_ = false;
    std::string failure_;
};

struct Codec {
    std::string vcodec;
    std::string container;
};

}  // namespace

int main(int argc, char** argv) {
    const int clip_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const double longest_real = argc > 2 ? std::atof(argv[2]) : 600.0;
    std::vector<Codec> codecs;
    for (int i = 3; i < argc; ++i) {
        const std::string v = argv[i];
        // vp9 goes into webm and av1 into mkv; any other name, known or not, gets mp4.
        codecs.push_back({v, v == "vp9" ? "webm" : v == "av1" ? "mkv" : "mp4"});
    }
    if (codecs.empty()) codecs = {{"h264", "mp4"}, {"hevc", "mp4"}, {"vp9", "webm"}, {"av1", "mkv"}};

    const fs::path dir = fs::temp_directory_path() / ("mavrix-time-estimate-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "clip720.mp4";
    // A moving, detailed picture with a tone: closer to a film's cost than still colour bars.
    auto made = mavrix::run_captured(
        {staged_ffmpeg().string(),
         {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
          "testsrc2=size=1280x720:rate=25:duration=" + std::to_string(clip_seconds), "-f", "lavfi", "-i",
          "sine=frequency=440:duration=" + std::to_string(clip_seconds), "-c:v", "libx264", "-preset", "veryfast",
          "-c:a", "aac", "-shortest", clip.string()}},
        false, true, std::chrono::hours(1));
    if (!made || !made->status.success()) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }

    auto app = std::make_shared<BenchApp>();
    std::printf("clip: 1280x720, 25 fps, %d s; load average at start %.1f on %ld processors\n", clip_seconds,
                load_average(), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-6s %-10s %9s %9s %9s %9s %7s %6s\n", "codec", "basis", "estimate", "cost", "real", "real-cpu",
                "ratio", "load");
    int outside = 0;
    for (const auto& codec : codecs) {
        const fs::path output = dir / ("out." + codec.container);
        Json request = {{"input_path", clip.string()}, {"output_path", output.string()}, {"container", codec.container},
                        {"hw", "auto"}, {"vcodec", codec.vcodec}, {"acodec", codec.container == "webm" ? "opus" : "aac"}, {"video_bitrate_kbps", nullptr},
                        {"audio_bitrate_kbps", nullptr}, {"rate_control", "vbr"}, {"pass_count", 1},
                        {"framerate", nullptr}, {"trim_start_seconds", nullptr}, {"trim_end_seconds", nullptr}};
        const auto asked = Clock::now();
        auto estimate = mavrix::dispatch(app, "estimate_time", Json{{"request", request}});
        // The clock stops when dispatch returns, so the cost is that of the whole command.
        const double cost = seconds_since(asked);
        if (estimate.kind != mavrix::CommandOutcome::Kind::Value) {
            std::printf("%-6s refused: %s\n", codec.vcodec.c_str(), estimate.failure.c_str());
            continue;
        }
        const Json& answer = estimate.value;
        const std::string basis = answer["basis"].get<std::string>();
        // A slow encoder's answer is the least time: compared all the same when it is known.
        const Json& told = answer["seconds"].is_number() ? answer["seconds"] : answer["at_least_seconds"];
        // The suffix marks a lower bound: a basis of slow with no seconds figure prints as slow>=.
        const std::string label = answer["seconds"].is_number() ? basis : basis + ">=";
        // is_number is tested first because the figure may be missing altogether, and get<double>
        // on null throws. With the default limit of 600, a figure of 700 is printed but not run.
        if (!told.is_number() || told.get<double>() > longest_real) {
            std::printf("%-6s %-10s %9s %8.2fs %9s %9s %7s %6.1f\n", codec.vcodec.c_str(), label.c_str(),
                        told.is_number() ? told.dump().c_str() : "-", cost, "not run", "-", "-", load_average());
            continue;
        }
        const double seconds = told.get<double>();
        // Read after the estimate, so the processor time of its finished child processes is left
        // out of the conversion's.
        const double cpu_before = children_cpu_seconds();
        const auto started = Clock::now();
        auto start = mavrix::dispatch(app, "start_conversion", Json{{"request", request}});
        if (start.kind != mavrix::CommandOutcome::Kind::Value) {
            std::printf("%-6s start refused: %s\n", codec.vcodec.c_str(), start.failure.c_str());
            continue;
        }
        if (!app->wait_end()) {
            std::printf("%-6s conversion failed: %s\n", codec.vcodec.c_str(), app->failure().c_str());
            continue;
        }
        const double real = seconds_since(started);
        // Summed over processors: four busy for 10 seconds give 40, so this can exceed the real
        // time.
        const double cpu = children_cpu_seconds() - cpu_before;
        const double ratio = seconds / real;
        // An estimate of 8 s against a real 10 s gives 0.80 and passes; 5 s against 10 s gives
        // 0.50 and counts. Lower bounds are judged by the same limits.
        if (ratio < 0.65 || ratio > 1.35) ++outside;
        std::printf("%-6s %-10s %8.1fs %8.2fs %8.1fs %8.1fs %7.2f %6.1f\n", codec.vcodec.c_str(), label.c_str(), seconds,
                    cost, real, cpu, ratio, load_average());
        std::fflush(stdout);
        // h264 and hevc both write out.mp4, so the file is cleared before the next codec.
        fs::remove(output);
    }
    std::printf("ratio = estimate / real; goal 0.65 to 1.35, estimate cost at most 3 s; outside the goal: %d\n"
                "(slow>=: no frame came out of the trial; the figure is the least time, not an estimate)\n",
                outside);
    fs::remove_all(dir);
    return 0;
}
