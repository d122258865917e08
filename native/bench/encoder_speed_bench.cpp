// Frames per second of every software encoder at every "Velocità" step, at 720p and 1080p, on
// this machine: the pass command the engine builds (decoding of an H.264 source included), run
// by the staged ffmpeg. Printed per row: the processor time per frame, the frames per
// processor-second, what two cores would make of it (×2, the best case), the wall rate
// (which tells the machine's load), and the processor time against the same encoder at
// "standard" in the same run.
// Usage: encoder_speed_bench [clip-seconds] [slow-seconds]
//   clip-seconds: the clips' length (2); slow-seconds: how much of them the slow steps are
//   given (0.4; see part_of).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/planning/encoder_speed.hpp"
#include "convert/planning/pass_command.hpp"
#include "host/app_handle.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFrameRate = 25;

double children_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

fs::path staged_ffmpeg() { return *mavrix::running_executable_dir() / "ffmpeg" / "ffmpeg"; }

bool run(const mavrix::ProcessCommand& command) {
    auto ran = mavrix::run_captured(command, false, true, std::chrono::hours(2));
    if (ran.ok() && ran->status.success()) return true;
    std::fprintf(stderr, "failed: %s\n", ran.ok() ? ran->err.c_str() : ran.error().c_str());
    return false;
}

// A picture with grain, as a camera's file would be: an H.264 source at a common rate.
fs::path make_source(const fs::path& dir, const char* size, const char* rate, double seconds) {
    fs::path out = dir / (std::string("source_") + size + ".mkv");
    char source[128];
    std::snprintf(source, sizeof source, "testsrc2=s=%s:r=25:d=%g,noise=alls=6:allf=t", size, seconds);
    run({staged_ffmpeg().string(),
         {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset",
          "veryfast", "-b:v", rate, "-maxrate", rate, "-bufsize", rate, out.string()}});
    return out;
}

struct Row {
    const char* codec;
    const char* encoder;
};
constexpr Row kRows[] = {{"h264", "libx264"},   {"hevc", "libx265"},   {"vp9", "libvpx-vp9"},
                         {"av1", "libsvtav1"},  {"av1", "libaom-av1"}};

// How much of the clip a step is given: the steps known to run below a frame per
// processor-second get the short part, libaom-av1's own default and slower a fifth of it (at
// 1080p they take 10 and 20 s a frame), so that a run ends in minutes.
double part_of(std::string_view encoder, mavrix::EncoderSpeed speed, double seconds, double slow_seconds) {
    using mavrix::EncoderSpeed;
    const bool slowest = speed == EncoderSpeed::Standard || speed == EncoderSpeed::Small;
    if (encoder == "libaom-av1" && slowest) return std::min(seconds, slow_seconds / 5);
    if (encoder == "libaom-av1" && speed == EncoderSpeed::Fast) return std::min(seconds, slow_seconds);
    if (encoder == "libvpx-vp9" && slowest) return std::min(seconds, slow_seconds);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const double slow_seconds = argc > 2 ? std::atof(argv[2]) : 0.4;
    const fs::path dir = fs::temp_directory_path() / ("mavrix_speed_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Size {
        const char* name;
        const char* size;
        const char* rate;
    } sizes[] = {{"720p", "1280x720", "5M"}, {"1080p", "1920x1080", "8M"}};

    std::printf("%-6s %-6s %-11s %-8s %7s %8s %9s %9s %8s %9s\n", "size", "codec", "encoder", "speed", "frames",
                "cpu s/f", "fps/cpu", "fps 2cpu", "fps wall", "cpu/std");
    for (const auto& size : sizes) {
        const fs::path source = make_source(dir, size.size, size.rate, seconds);
        for (const auto& row : kRows) {
            double standard_per_frame = 0;
            for (auto speed : {mavrix::EncoderSpeed::Standard, mavrix::EncoderSpeed::Fastest, mavrix::EncoderSpeed::Fast,
                               mavrix::EncoderSpeed::Small}) {
                mavrix::ConversionJob job;
                job.ffmpeg_path = staged_ffmpeg().string();
                job.input_path = source.string();
                job.hw = "none";
                job.encoder = row.encoder;
                job.speed = speed;
                job.acodec = "copy";
                const double part = part_of(row.encoder, speed, seconds, slow_seconds);
                job.segment_seconds = part;
                auto command = mavrix::build_pass_command(job, std::nullopt, false, 1, (dir / "out.mkv").string(), false);
                const double cpu_before = children_cpu_seconds();
                const auto wall_before = Clock::now();
                if (!run(command)) return 1;
                const double cpu = children_cpu_seconds() - cpu_before;
                const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
                const double frames = part * kFrameRate;
                const double per_frame = cpu / frames;
                if (speed == mavrix::EncoderSpeed::Standard) standard_per_frame = per_frame;
                std::printf("%-6s %-6s %-11s %-8s %7.0f %8.3f %9.2f %9.2f %8.2f %9.2f\n", size.name, row.codec,
                            row.encoder, std::string(mavrix::encoder_speed_name(speed)).c_str(), frames, per_frame,
                            1 / per_frame, 2 / per_frame, frames / wall, per_frame / standard_per_frame);
                std::fflush(stdout);
            }
        }
    }
    std::printf("real time at %g fps: \"fps 2cpu\" at or above it\n", kFrameRate);
    fs::remove_all(dir);
    return 0;
}
