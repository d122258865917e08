// Queue benchmark: what one change of a 1,000-item queue costs, with everything a change does
// (the lock, reading what others wrote, the same-output check, the journal line flushed to
// disk, and the folds of the journal into a new snapshot as they come), against what the queue
// used to do at every change in the same run: write the whole document atomically.
//
//   build/default/bin/queue_bench [adds]      (default 1000, starting at 1,000 items)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/user_files.hpp"
#include "queue/queue_ops.hpp"
#include "queue/queue_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

mavrix::ConvertRequest request(int n) {
    mavrix::ConvertRequest r;
    r.input_path = "/home/utente/Video/vacanze " + std::to_string(n) + ".mp4";
    r.output_path = "/home/utente/Video/vacanze " + std::to_string(n) + "_MavrixConverted.mkv";
    r.container = "mkv";
    r.hw = "auto";
    r.vcodec = "hevc";
    r.acodec = "aac";
    r.video_bitrate_kbps = 2500;
    r.audio_bitrate_kbps = 192;
    r.rate_control = "vbr";
    r.pass_count = 2;
    return r;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double mean, median, p95, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return {sum / static_cast<double>(v.size()), v[v.size() / 2], v[v.size() * 95 / 100], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int adds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    constexpr int kStart = 1000;
    std::string base = std::getenv("QUEUE_BENCH_DIR") ? std::getenv("QUEUE_BENCH_DIR") : "/tmp";
    std::string tmpl_s = base + "/mavrix-queue-bench-XXXXXX";
    char* tmpl = tmpl_s.data();
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const fs::path file = dir / "queue.json";

    // The queue at 1,000 items, as a window left it.
    mavrix::QueueState start;
    for (int i = 0; i < kStart; ++i) {
        mavrix::QueueItem item;
        item.id = mavrix::new_item_id();
        item.request = request(i);
        start.items.push_back(std::move(item));
    }
    const std::string document = mavrix::snapshot_document(start, 1).dump(2) + "\n";
    if (!mavrix::write_file_atomically(file, document)) return 1;

    // What every change cost before: the whole document, written atomically.
    std::vector<double> whole;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        const std::string text = mavrix::snapshot_document(start, 1).dump(2) + "\n";
        (void)mavrix::write_file_atomically(dir / "whole.json", text);
        whole.push_back(ms(Clock::now() - t0));
    }

    mavrix::QueueStore store(file);
    store.load();
    std::vector<double> add_times;
    for (int i = 0; i < adds; ++i) {
        const auto t0 = Clock::now();
        auto added = store.add({request(kStart + i)});
        add_times.push_back(ms(Clock::now() - t0));
        if (!added) {
            std::fprintf(stderr, "add failed: %s\n", added.error().c_str());
            return 1;
        }
    }
    // Another process reading it all (a new mavrix-cli), and one reading only what changed.
    mavrix::QueueStore other(file);
    auto t0 = Clock::now();
    const auto count = other.items().size();
    const double fresh_read = ms(Clock::now() - t0);
    (void)store.move(store.items().back().id, -1);
    t0 = Clock::now();
    (void)other.items();
    const double tail_read = ms(Clock::now() - t0);

    const Stats a = stats(add_times), w = stats(whole);
    std::printf("queue_bench: %d adds from %d items (%zu at the end)\n", adds, kStart, count);
    std::printf("  add (lock, read, check, journal line flushed, folds): mean %.2f ms  median %.2f ms  p95 %.2f ms  max %.2f ms\n",
                a.mean, a.median, a.p95, a.max);
    std::printf("  whole document written atomically (the former cost of any change) at %d items: median %.2f ms\n",
                kStart, w.median);
    std::printf("  ratio, former / now (medians): %.1f\n", w.median / a.median);
    std::printf("  another process: first read of %zu items %.2f ms, then a change read in %.2f ms\n", count, fresh_read,
                tail_read);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
