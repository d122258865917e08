// Playback corrections on a 1080p clip: the index-first copy of the finished MP4 against the
// conversion that wrote it, and the probe's interlace detection against the probe's own
// ffprobe run. Medians of a few alternated runs, as ratios measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/planning/conversion_job.hpp"
#include "convert/running/index_first.hpp"
#include "convert/planning/pass_command.hpp"
#include "probe/interlace_detect.hpp"
#include "probe/probe_media.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An odd number, so the median is a real middle value: index 1 of three.
constexpr int kRounds = 3;
// Ten minutes, given to each command as its time limit.
constexpr std::chrono::milliseconds kLong{600000};

// Seconds the command took, or a negative number when it failed.
// The index moved to the front as the job does it, in this process; -1 on failure.
double moved_in_process(const fs::path& finished, const fs::path& target) {
    const auto start = Clock::now();
    auto move = mavrix::plan_index_move(finished, false);
    // Two things end the attempt here: planning failed, or it succeeded without a move to make.
    // Neither leaves anything to time.
    if (!move || !*move) return -1;
    // Creates the target or empties the one left by the previous round, so each copy starts from a
    // file of zero length. This is part of the measured time.
    std::FILE* created = std::fopen(target.c_str(), "wb");
    if (!created) return -1;
    std::fclose(created);
    // The callback reports success whenever it is called, so it gives the copy no reason to stop.
    auto written = mavrix::write_index_first(**move, finished, target, [] { return mavrix::Result<void>{}; });
    if (!written) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double timed(const mavrix::ProcessCommand& command) {
    const auto start = Clock::now();
    auto run = mavrix::run_captured(command, true, true, kLong);
    // Taken before the result is examined, so printing an error is not timed. A failure becomes
    // -1, a value no real duration can have.
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!run || !run->status.success()) {
        std::fprintf(stderr, "failed: %s %s\n", command.program.c_str(), run ? run->err.c_str() : run.error().c_str());
        return -1;
    }
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    // /proc/self/exe links to the running program; resolving it finds the tools beside the
    // executable whatever the current folder is.
    const fs::path tools = fs::canonical("/proc/self/exe").parent_path() / "ffmpeg";
    const std::string ffmpeg = (tools / "ffmpeg").string();
    const std::string ffprobe = (tools / "ffprobe").string();
    const fs::path dir = fs::temp_directory_path() / ("mavrix-playback-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.mp4";
    if (timed({ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=5",
                        "-f", "lavfi", "-i", "sine=duration=5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                        clip.string()}}) < 0)
        return 1;

    mavrix::ConversionJob job;
    job.ffmpeg_path = ffmpeg;
    job.input_path = clip.string();
    job.output_path = (dir / "out.mp4").string();
    job.hw = "none";
    job.encoder = "libx264";
    job.acodec = "aac";
    std::vector<double> convert, relocate, probe, detect;
    for (int i = 0; i < kRounds; ++i) {
        // This has to come first in the round: it writes the out.mp4 whose index the next line
        // moves. Going through all four measurements in each round spreads a slow spell of the
        // machine over them.
        convert.push_back(timed(mavrix::build_pass_command(job, std::nullopt, false, 1, job.output_path, false)));
        relocate.push_back(moved_in_process(job.output_path, dir / "moved.mp4"));
        probe.push_back(timed({ffprobe, mavrix::ffprobe_report_args(clip.string())}));
        detect.push_back(timed({ffmpeg, mavrix::interlace_detect_args(clip.string())}));
    }
    // The folder is removed before the results are checked, so a failed measurement leaves no
    // files behind either.
    fs::remove_all(dir);
    // Each sample is tested because the median could hide a failure: -1, 2.0 and 2.1 would give a
    // plausible 2.0.
    for (const auto* v : {&convert, &relocate, &probe, &detect})
        if (std::any_of(v->begin(), v->end(), [](double t) { return t < 0; })) return 1;
    // The check above has ruled out the -1 marks, so the ratios below compare real times: 0.1 s of
    // moving against a 4 s conversion prints 2.5%.
    const double c = median(convert), r = median(relocate), p = median(probe), d = median(detect);
    std::printf("1080p clip, 5 s, median of %d\n", kRounds);
    std::printf("conversion (libx264 medium)   %8.3f s\n", c);
    std::printf("index moved to the front     %8.3f s   %.1f%% of the conversion\n", r, 100.0 * r / c);
    std::printf("probe (ffprobe report)        %8.3f s\n", p);
    std::printf("interlace detection (%d fr.)  %8.3f s   %.1f× the probe\n", mavrix::kInterlaceSampleFrames, d, d / p);
    return 0;
}
