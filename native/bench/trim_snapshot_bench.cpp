// trim_snapshot: the cached answer in process, and the uncached answer against the bare
// ffmpeg run with the same arguments on a 1080p clip, alternated in one run.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/snapshot/snapshot_naming.hpp"
#include "convert/snapshot/trim_snapshot.hpp"
#include "host/app_handle.hpp"
#include "tools/private_dir.hpp"
#include "tools/tool_locator.hpp"

// Compares trim_snapshot, with its stored picture removed before each call, against the same
// ffmpeg command spawned directly, then times repeated calls answered from the cache. Work happens
// under a fresh directory that TMPDIR points into, set before the product's code is first called.
// time_ours and time_bare return wall time and add processor time to shared totals; their results
// go into two vectors whose equal indices belong to the same round and position. environ is the
// environment passed on to the spawned ffmpeg.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class BenchApp final : public mavrix::AppHandle {
public:
    void emit(const std::string&, const mavrix::Json&, const mavrix::EventTags& = {}) override {}
    void* find_service(const std::type_info& type) override {
        return type == typeid(mavrix::ConversionState) ? &state_ : nullptr;
    }
    mavrix::ConversionState& state() { return state_; }

private:
    mavrix::ConversionState state_;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bare tool: spawned and waited for, nothing else.
bool run_bare(const std::string& program, const std::vector<std::string>& args) {
    // The array borrows the characters of program and args, which outlive the call here.
    // posix_spawn wants non-const pointers and a null at the end.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ffmpeg reads keys from standard input, so it gets /dev/null; its output is dropped.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait with EINTR. Giving up then would leave the child unreaped
    // and its processor time out of RUSAGE_CHILDREN.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// CPU seconds of this process and its waited-for children: steadier than the wall
// clock on a busy machine.
double cpu_seconds() {
    // Both totals only grow, so callers subtract two readings. The children's share appears once a
    // child has been waited for.
    auto total = [](int who) {
        rusage u{};
        getrusage(who, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return total(RUSAGE_SELF) + total(RUSAGE_CHILDREN);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values: with 20 runs, index 10.
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/mavrix-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    fs::create_directory(root / "tmp");
    setenv("TMPDIR", (root / "tmp").c_str(), 1);

    BenchApp app;
    auto tools = mavrix::ensure_ffmpeg_tools(app, app.state().tool_paths);
    if (!tools) {
        std::fprintf(stderr, "%s\n", tools.error().c_str());
        return 1;
    }
    const std::string ffmpeg = tools->ffmpeg;
    const std::string input = (root / "clip1080.mp4").string();
    std::printf("making a 10 s 1920x1080 clip...\n");
    if (!run_bare(ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=25:duration=10", "-c:v", "libx264", "-preset", "veryfast",
                           "-g", "50", "-pix_fmt", "yuv420p", input})) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    // Uncached: ours (snapshot removed first) and bare ffmpeg, alternating who goes first.
    const std::vector<double> positions{1.0, 3.5, 6.0, 8.5};
    const int rounds = 5;
    const std::string bare_out = (root / "bare.jpg").string();
    std::vector<double> ours, bare;
    double ours_cpu = 0, bare_cpu = 0;
    auto time_ours = [&](double t) {
        const double q = mavrix::quantise_snapshot_time(t);
        // Rebuilds the name from the input's cache key and the quantised time in milliseconds. If
        // it stopped matching the name trim_snapshot looks for, the file would stay and cached
        // answers would be timed as uncached ones. The removal is done before the clock starts.
        fs::remove(mavrix::private_temp_dir_path() /
                   mavrix::snapshot_file_name(mavrix::snapshot_cache_key(input), mavrix::snapshot_milliseconds(q)));
        auto start = Clock::now();
        double cpu = cpu_seconds();
        auto again = mavrix::trim_snapshot(app, app.state(), input, t);
        double took = seconds_since(start);
        ours_cpu += cpu_seconds() - cpu;
        if (!again) std::fprintf(stderr, "trim_snapshot failed: %s\n", again.error().c_str());
        return took;
    };
    auto time_bare = [&](double t) {
        fs::remove(bare_out);
        // Takes the same quantised time as time_ours; the output path is the benchmark's own.
        auto args = mavrix::snapshot_ffmpeg_args(input, mavrix::quantise_snapshot_time(t), bare_out);
        auto start = Clock::now();
        double cpu = cpu_seconds();
        bool ok = run_bare(ffmpeg, args);
        double took = seconds_since(start);
        bare_cpu += cpu_seconds() - cpu;
        if (!ok) std::fprintf(stderr, "bare ffmpeg failed at %.1f\n", t);
        return took;
    };
    (void)time_ours(positions[0]);  // warm the page cache and the tool lookup
    (void)time_bare(positions[0]);
    // The two warm-up calls above added to the totals; their wall times were discarded.
    ours_cpu = bare_cpu = 0;
    for (int r = 0; r < rounds; ++r) {
        for (double t : positions) {
            // The order flips with the round: in round 0 positions 1.0 and 3.5 start with bare
            // ffmpeg and 6.0 and 8.5 with trim_snapshot, in round 1 the reverse.
            if ((r + static_cast<int>(t)) % 2 == 0) {
                ours.push_back(time_ours(t));
                bare.push_back(time_bare(t));
            } else {
                bare.push_back(time_bare(t));
                ours.push_back(time_ours(t));
            }
        }
    }
    double ours_total = 0, bare_total = 0;
    for (double v : ours) ours_total += v;
    for (double v : bare) bare_total += v;
    std::printf("uncached, %d runs of each at %zu positions on 1920x1080:\n", rounds, positions.size());
    std::printf("  trim_snapshot median %.1f ms, bare ffmpeg median %.1f ms\n", median(ours) * 1e3,
                median(bare) * 1e3);
    std::vector<double> pair_ratios;
    // Each step of the loop pushed one value to both vectors, so index i pairs two runs made back
    // to back under similar load.
    for (std::size_t i = 0; i < ours.size(); ++i) pair_ratios.push_back(ours[i] / bare[i]);
    std::printf("  ratio (total trim_snapshot / total bare ffmpeg): %.3f (goal <= 1.05)\n", ours_total / bare_total);
    std::printf("  median ratio of adjacent pairs: %.3f\n", median(pair_ratios));
    std::printf("  CPU time ratio (process and children): %.3f\n", ours_cpu / bare_cpu);

    // Cached: the same half second again and again.
    (void)mavrix::trim_snapshot(app, app.state(), input, 4.3);
    const int calls = 20000;
    std::vector<double> each;
    each.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        auto hit = mavrix::trim_snapshot(app, app.state(), input, 4.4);
        // The elapsed time is computed before push_back stores it, so storing is not measured.
        each.push_back(seconds_since(start));
        if (!hit) {
            std::fprintf(stderr, "cached call failed: %s\n", hit.error().c_str());
            return 1;
        }
    }
    double sum = 0;
    for (double v : each) sum += v;
    std::sort(each.begin(), each.end());
    // The values are sorted by now: of 20,000 the median is index 10,000 and p99 index 19,800.
    std::printf("cached, %d calls: mean %.1f us, median %.1f us, p99 %.1f us (goal < 1000 us)\n", calls,
                sum / calls * 1e6, each[calls / 2] * 1e6, each[calls * 99 / 100] * 1e6);

    fs::remove_all(root);
    return 0;
}
