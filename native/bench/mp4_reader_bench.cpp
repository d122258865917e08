// The MP4 duration reader against one ffprobe run on the same files (moov first, moov
// at the end), measured in the same run; also the reader's peak heap use.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "probe/mp4_duration.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Heap accounting: every allocation carries its size in front.
namespace {
// Bytes handed out and not yet freed, without the headers.
std::atomic<std::size_t> g_live{0};
// Highest value of g_live since main last reset it; main sets it to the current level before each
// reader call.
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
    // The size needs only the first bytes, but a full 16 are added so that the pointer handed out
    // keeps the 16-byte alignment malloc gives on common 64-bit platforms.
    void* raw = std::malloc(n + 16);
    if (!raw) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = n;
    // The atomic addition returns the new total, so each thread compares the level its own
    // allocation produced.
    std::size_t live = g_live += n;
    std::size_t peak = g_peak.load();
    // A failed exchange loads the current peak into the local variable, so the loop ends either
    // when this level is stored or when another thread has already recorded one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(raw) + 16;
}

void counted_free(void* p) {
    // Deleting null is allowed and must not step back to a header that does not exist.
    if (!p) return;
    void* raw = static_cast<char*>(p) - 16;
    g_live -= *static_cast<std::size_t*>(raw);
    std::free(raw);
}
}  // namespace

// The operators must be replaced together: a pointer from counted_alloc lies 16 bytes into its
// malloc block, so handing it straight to free would be invalid.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The sized forms ignore the size they are given, since the header already holds it.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

fs::path tool(const char* name) { return *mavrix::running_executable_dir() / "ffmpeg" / name; }

bool make_file(const fs::path& out, bool faststart) {
    mavrix::ProcessCommand cmd{tool("ffmpeg").string(),
                               {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc2=size=640x360:rate=25:duration=2,noise=alls=60:allf=t", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg4", "-q:v", "2", "-c:a",
                                "aac"}};
    // ffmpeg applies output options to the file named after them, so these go in before the output
    // path is appended. They are the only difference between the two files' commands.
    if (faststart) cmd.args.insert(cmd.args.end(), {"-movflags", "+faststart"});
    cmd.args.push_back(out.string());
    auto run = mavrix::run_captured(cmd, false, true);
    if (!run || !run->status.success()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", run ? run->err.c_str() : run.error().c_str());
        return false;
    }
    return true;
}

// On Linux this is the highest resident size so far, in KiB; it never goes down.
long maxrss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int probe_runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const int reader_runs = argc > 2 ? std::atoi(argv[2]) : 200;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/mavrix-mp4-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl;
    struct Layout {
        const char* name;
        bool faststart;
    };
    const Layout layouts[] = {{"faststart (moov first)", true}, {"moov at the end", false}};
    std::printf("%-24s %10s %12s %12s %10s %14s\n", "file", "size MiB", "ffprobe ms", "reader ms", "ratio",
                "reader peak");
    int status = 0;
    for (const auto& layout : layouts) {
        fs::path file = dir / (std::string(layout.faststart ? "faststart" : "at_end") + ".mp4");
        if (!make_file(file, layout.faststart)) return 1;

        std::vector<double> probe_ms;
        for (int i = 0; i < probe_runs; ++i) {
            mavrix::ProcessCommand cmd{tool("ffprobe").string(),
                                       {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                        file.string()}};
            // The command is built before the clock starts, so only starting, running and
            // collecting ffprobe is timed.
            auto t0 = Clock::now();
            auto run = mavrix::run_captured(cmd, true, false);
            auto t1 = Clock::now();
            if (!run || !run->status.success()) return 1;
            probe_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }

        std::vector<double> reader_ms;
        std::optional<double> duration;
        long rss_before = maxrss_kib();
        std::size_t peak = 0;
        for (int i = 0; i < reader_runs; ++i) {
            // Resetting the peak to the current level leaves out what the bench itself holds. With
            // 1,000,000 bytes live before the call and a peak of 1,040,000 during it, the call
            // counts for 40,000.
            std::size_t base = g_live.load();
            g_peak = base;
            auto t0 = Clock::now();
            duration = mavrix::mp4_duration_seconds(file);
            auto t1 = Clock::now();
            // Keeps the worst call of all, whereas the times are reduced to a median.
            peak = std::max(peak, g_peak.load() - base);
            reader_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        // Zero when the calls stayed below a level the process had reached earlier, so the heap
        // figure is the finer of the two.
        long rss_delta = maxrss_kib() - rss_before;
        // The row is still printed, with -1 as the duration, and the other file is still measured;
        // only the exit status records the failure.
        if (!duration) {
            std::fprintf(stderr, "reader found no duration in %s\n", file.c_str());
            status = 1;
        }
        double p = median(probe_ms);
        double r = median(reader_ms);
        // The ratio is ffprobe time over reader time: 40 ms against 0.1 ms prints 400x.
        std::printf("%-24s %10.1f %12.2f %12.4f %9.0fx %10.2f MiB   (duration %.3f s, maxrss +%ld KiB)\n",
                    layout.name, static_cast<double>(fs::file_size(file)) / (1 << 20), p, r, p / r,
                    static_cast<double>(peak) / (1 << 20), duration.value_or(-1), rss_delta);
    }
    std::printf("medians of %d ffprobe runs and %d reader calls per file; goal: ratio >= 100x\n", probe_runs,
                reader_runs);
    fs::remove_all(dir);
    return status;
}
