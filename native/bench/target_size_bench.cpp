// "Dimensione massima" on a table of clips: for each clip, encoder and size, a real conversion
// through start_conversion (hardware "none"), and the size kept beside the size asked: their
// ratio, and whether the last pass had to run again. Ends with the spread of the ratios, how
// often the second run was needed and how many outputs were larger than asked (goal: none).
// Usage: target_size_bench [clip-seconds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "host/app_handle.hpp"
#include "host/events.hpp"
#include "convert/running/conversion_state.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using mavrix::Json;

namespace {

// Makes lossless source clips with ffmpeg, converts each of the three into three formats at three
// target sizes (27 conversions), and compares the size of the result with the size asked. BenchApp
// acts as the host: emit turns the conversion's events into flags, and main sleeps in wait until a
// done or error event arrives. Each conversion gets a new BenchApp, because the flags are not
// reset. The exit status is 1 when an output came out larger than its target.
class BenchApp final : public mavrix::AppHandle {
public:
    void emit(const std::string& event, const Json& payload, const mavrix::EventTags& = {}) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The second run is recognised by this phrase in the log event. If the converter's message
        // is reworded, nothing fails here, but the last column says no for every conversion.
        if (event == mavrix::kEventLog && payload.is_string() &&
            payload.get<std::string>().find("ripeto l'ultimo pass") != std::string::npos)
            rerun_ = true;
        if (event != mavrix::kEventDone && event != mavrix::kEventError) return;
        ended_ = true;
        // wait returns an empty string for success, so an error whose payload is not text has to
        // become something non-empty.
        if (event == mavrix::kEventError) error_ = payload.is_string() ? payload.get<std::string>() : "?";
        changed_.notify_all();
    }
    void* find_service(const std::type_info& type) override {
        return type == typeid(mavrix::ConversionState) ? &state_ : nullptr;
    }
    mavrix::ConversionState& state() { return state_; }
    // The error text, or "" after success.
    std::string wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested under the mutex before sleeping, so a conversion that ended
        // before this call is not missed.
        changed_.wait(lock, [&] { return ended_; });
        return error_;
    }
    bool rerun() {
        std::lock_guard<std::mutex> lock(mutex_);
        return rerun_;
    }

private:
    mavrix::ConversionState state_;
    // Guards the two flags and error_ below; state_ is handed out without it.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool rerun_ = false;
    std::string error_;
};

struct Clip {
    const char* name;
    const char* video;  // a lavfi source, "%d" for the seconds
    const char* audio;
};

// Easy, busy and incompressible pictures, 256×144 at 25 fps.
const Clip kClips[] = {
    {"testsrc2", "testsrc2=size=256x144:rate=25:duration=%d", "sine=frequency=440:duration=%d"},
    {"mandelbrot", "mandelbrot=size=256x144:rate=25,trim=duration=%d", "anoisesrc=d=%d:c=pink:a=0.2"},
    {"noise", "testsrc2=size=256x144:rate=25:duration=%d,noise=alls=30:allf=t", "anoisesrc=d=%d:c=pink:a=0.3"},
};

struct Output {
    const char* container;
    const char* vcodec;
    const char* acodec;
};
const Output kOutputs[] = {{"mp4", "h264", "aac"}, {"mkv", "hevc", "aac"}, {"webm", "vp9", "opus"}};

// seconds is passed twice, but the patterns hold one %d each and snprintf ignores surplus
// arguments. Text beyond 255 characters would be cut.
std::string with_seconds(const char* pattern, int seconds) {
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, seconds, seconds);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the floor then makes it 2 seconds.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;
    const fs::path dir = fs::temp_directory_path() / ("mavrix-target-size-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string ffmpeg = (*mavrix::running_executable_dir() / "ffmpeg" / "ffmpeg").string();

    // Sizes for the clip's length: 200, 450 and 900 kbps on average, audio (96 kbps) included.
    const double rates_kbps[] = {200, 450, 900};

    std::printf("%-11s %-5s %-6s %9s %11s %7s %s\n", "clip", "into", "codec", "target", "kept", "ratio", "second run");
    std::vector<double> ratios;
    int runs = 0, reruns = 0, larger = 0, failed = 0;
    for (const Clip& clip : kClips) {
        const fs::path source = dir / (std::string(clip.name) + ".mkv");
        auto made = mavrix::run_captured(
            mavrix::ProcessCommand{ffmpeg,
                                   {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                    with_seconds(clip.video, seconds), "-f", "lavfi", "-i", with_seconds(clip.audio, seconds),
                                    "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-c:a", "pcm_s16le",
                                    source.string()}},
            true, true, std::chrono::hours(1));
        if (!made || !made->status.success()) {
            std::fprintf(stderr, "cannot make the clip %s\n", clip.name);
            return 1;
        }
        for (const Output& out : kOutputs)
            for (double rate : rates_kbps) {
                // Decimal megabytes from an average rate: 450 kbps over 4 seconds is 1,800,000
                // bits, or 225,000 bytes, so 0.225 MB. The ratio below uses the same 1e6.
                const double target_mb = rate * 1000 * seconds / 8 / 1e6;
                // The rate is not part of the name, so the three sizes of a clip and codec are
                // given one path, and the file is measured before the next round.
                const fs::path output = dir / (std::string(clip.name) + "-" + out.vcodec + "." + out.container);
                Json request{{"input_path", source.string()}, {"output_path", output.string()}, {"container", out.container},
                             {"hw", "none"}, {"vcodec", out.vcodec}, {"acodec", out.acodec}, {"audio_bitrate_kbps", 96},
                             {"target_size_mb", target_mb}};
                auto app = std::make_shared<BenchApp>();
                auto answer = mavrix::dispatch(app, "start_conversion", Json{{"request", request}});
                // Waiting makes sense only after the command was accepted; otherwise the refusal
                // text is taken at once and no event is awaited.
                std::string error = answer.kind == mavrix::CommandOutcome::Kind::Value ? app->wait() : answer.failure;
                ++runs;
                if (!error.empty()) {
                    // A failed conversion adds no ratio, so the spread and the larger count
                    // describe finished outputs alone.
                    ++failed;
                    std::printf("%-11s %-5s %-6s %6.3f MB  %s\n", clip.name, out.container, out.vcodec, target_mb, error.c_str());
                    continue;
                }
                const double kept = static_cast<double>(fs::file_size(output));
                const double ratio = kept / (target_mb * 1e6);
                ratios.push_back(ratio);
                reruns += app->rerun();
                larger += ratio > 1.0;
                std::printf("%-11s %-5s %-6s %6.3f MB %8.3f MB %7.3f %s\n", clip.name, out.container, out.vcodec, target_mb,
                            kept / 1e6, ratio, app->rerun() ? "yes" : "no");
                std::fflush(stdout);
            }
    }
    // Sorting makes front and back the extremes; with 27 ratios the median is index 13, the middle
    // one.
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
        std::printf("\nkept/target: min %.3f, median %.3f, max %.3f; second run %d of %d; larger than asked %d; failed %d\n",
                    ratios.front(), ratios[ratios.size() / 2], ratios.back(), reruns, runs, larger, failed);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return larger == 0 ? 0 : 1;
}
