#include "probe/probe_cache.hpp"

#include <deque>
#include <mutex>

#include "host/text.hpp"
#include "probe/hdr_metadata.hpp"
#include "probe/interlace_detect.hpp"
#include "probe/probe_media.hpp"
#include "probe/probe_store.hpp"
#include "tools/process.hpp"

namespace mavrix {

namespace {

// A probe holds for the file it read and for the tools that read it: another ffprobe, or the
// same one rebuilt, may read more (ProbeKey).
ProbeKey probe_key(const std::string& ffmpeg_path, const std::string& ffprobe_path, const std::string& input_path) {
    return ProbeKey{ffprobe_path, input_path, file_identity(ffprobe_path), file_identity(ffmpeg_path),
                    file_identity(input_path)};
}

struct KeptProbe {
    ProbeKey key;
    ProbedFile probed;
};

// Enough for a large batch of files added at once; the oldest probe makes room.
constexpr std::size_t kKeptProbes = 512;

class ProbeCache {
public:
    std::optional<ProbedFile> find(const ProbeKey& now) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& kept : kept_)
            if (kept.key == now) return kept.probed;
        return std::nullopt;
    }
    void keep(KeptProbe probe) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(kept_, [&](const KeptProbe& kept) {
            return kept.key.input_path == probe.key.input_path && kept.key.ffprobe_path == probe.key.ffprobe_path;
        });
        if (kept_.size() >= kKeptProbes) kept_.pop_front();
        kept_.push_back(std::move(probe));
    }

private:
    std::mutex mutex_;
    std::deque<KeptProbe> kept_;
};

// One for the process: every lane of a queue run and every window command share it.
ProbeCache& probe_cache() {
    static ProbeCache cache;
    return cache;
}

}  // namespace

Result<std::optional<ProbedFile>> probe_file(const std::string& ffmpeg_path, const std::string& ffprobe_path,
                                             const std::string& input_path) {
    // Taken before the runs: a file that changes while they read it is probed again next time.
    const ProbeKey before = probe_key(ffmpeg_path, ffprobe_path, input_path);
    if (before.input) {
        if (auto kept = probe_cache().find(before)) return kept;
        // Probed by another process (the queue's add, the window) while the file stayed the same.
        if (auto stored = load_stored_probe(before)) {
            ProbedFile probed{std::move(stored->report), std::move(stored->streams)};
            probe_cache().keep(KeptProbe{before, probed});
            return std::optional<ProbedFile>(std::move(probed));
        }
    }

    ProcessCommand command{ffprobe_path, ffprobe_report_args(input_path)};
    auto run = run_captured(command, true, false);
    if (run && run->timed_out) return fail(timeout_text(command));
    if (!run || !run->status.success() || !is_valid_utf8(run->out)) return std::optional<ProbedFile>();
    auto report = read_ffprobe_report(run->out);
    if (!report) return std::optional<ProbedFile>();
    ProbedFile probed{std::move(*report), std::nullopt};
    probed.streams = media_streams_from_report(probed.report);
    if (probed.streams) {
        if (auto detected = detect_interlacing(ffmpeg_path, input_path, *probed.streams); !detected)
            return fail(detected.error());
        if (auto hdr = read_first_frame_hdr_metadata(ffprobe_path, input_path, *probed.streams); !hdr)
            return fail(hdr.error());
    }
    if (before.input) {
        store_probe(before, run->out, probed.streams);
        probe_cache().keep(KeptProbe{before, probed});
    }
    return std::optional<ProbedFile>(std::move(probed));
}

}  // namespace mavrix
