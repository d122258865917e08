#include "convert/snapshot/trim_snapshot.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "convert/snapshot/snapshot_naming.hpp"
#include "host/text.hpp"
#include "tools/input_file.hpp"
#include "tools/private_dir.hpp"
#include "tools/process.hpp"
#include "tools/tool_locator.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

constexpr const char* kSpawnFailurePrefix = "Impossibile avviare ffmpeg: ";
constexpr const char* kFfmpegFailedText = "ffmpeg fallito";

// An empty path (after trimming) skips the test and is left to ffmpeg.
Result<void> check_input_file(const std::string& input_path) {
    const std::string_view trimmed = trim(input_path);
    if (trimmed.empty()) return {};
    struct stat st {};
    if (::stat(std::string(trimmed).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kInvalidInputText);
    return {};
}

enum class SnapshotEntry { Missing, Cached };

// Only a real regular file counts as a cached snapshot. Anything else at that name
// (a planted link, a folder, a pipe) is refused: ffmpeg's -y would write through it.
Result<SnapshotEntry> inspect_snapshot(const fs::path& snapshot) {
    struct stat st {};
    if (::lstat(snapshot.c_str(), &st) != 0) {
        if (errno == ENOENT) return SnapshotEntry::Missing;
        return fail("Impossibile usare l'anteprima " + path_to_text(snapshot) + ": " + os_error_text(errno));
    }
    if (S_ISREG(st.st_mode)) return SnapshotEntry::Cached;
    return fail("Anteprima non sicura: " + path_to_text(snapshot) +
                " non è un file normale (collegamento o altro elemento); non viene sovrascritta");
}

// The later of the modification and change times: a file moved into place keeps its old
// modification time, but the move itself changes the change time.
timespec last_change(const struct stat& st) {
    const timespec& m = st.st_mtim;
    const timespec& c = st.st_ctim;
    bool change_later = c.tv_sec > m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec > m.tv_nsec);
    return change_later ? c : m;
}

// A cached frame made before the input last changed shows what the file used to hold.
bool older_than_input(const fs::path& snapshot, const std::string& input_path) {
    struct stat snap {}, input {};
    if (::lstat(snapshot.c_str(), &snap) != 0 || ::stat(input_path.c_str(), &input) != 0) return false;
    const timespec made = snap.st_mtim;
    const timespec changed = last_change(input);
    return made.tv_sec < changed.tv_sec || (made.tv_sec == changed.tv_sec && made.tv_nsec < changed.tv_nsec);
}

bool is_real_regular_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> snapshot_ffmpeg_args(const std::string& input_path, double quantised_seconds,
                                              const std::string& snapshot_path) {
    return {"-y",
            "-hide_banner",
            "-loglevel",
            "error",
            "-ss",
            seconds_text(quantised_seconds),
            "-i",
            path_argument(input_path),
            "-frames:v",
            "1",
            "-vf",
            "scale='min(960,iw)':-2",
            "-q:v",
            "4",
            path_argument(snapshot_path)};
}

Result<std::string> trim_snapshot(const AppHandle& app, ConversionState& state, const std::string& input_path,
                                  double timestamp_seconds) {
    auto tools = ensure_ffmpeg_tools(app, state.tool_paths);
    if (!tools) return fail(tools.error());
    if (auto input = check_input_file(input_path); !input) return fail(input.error());
    auto dir = private_temp_dir();
    if (!dir) return fail(dir.error());

    const double when = quantise_snapshot_time(timestamp_seconds);
    const fs::path snapshot =
        *dir / snapshot_file_name(snapshot_cache_key(input_path), snapshot_milliseconds(when));
    auto entry = inspect_snapshot(snapshot);
    if (!entry) return fail(entry.error());
    if (*entry == SnapshotEntry::Cached) {
        if (!older_than_input(snapshot, input_path)) return snapshot.string();
        // Gone before ffmpeg runs: a run that writes nothing must not leave the old frame standing.
        std::error_code ignore;
        fs::remove(snapshot, ignore);
    }

    ProcessCommand command{tools->ffmpeg, snapshot_ffmpeg_args(input_path, when, snapshot.string())};
    auto run = run_captured(command, false, true);
    if (!run) return fail(kSpawnFailurePrefix + run.error());
    if (run->timed_out) {
        // What ffmpeg had written of the image is no snapshot; the next call tries again.
        std::error_code ignore;
        if (is_real_regular_file(snapshot)) fs::remove(snapshot, ignore);
        return fail(timeout_text(command));
    }
    if (run->status.success()) {
        // ffmpeg ends with 0 without writing anything when the time lies past the end.
        if (!is_real_regular_file(snapshot))
            return fail("Nessun fotogramma estratto a " + seconds_text(when) +
                        " s: il tempo supera probabilmente la fine del video");
        return snapshot.string();
    }
    const std::string diagnostic(trim(utf8_lossy(run->err)));
    if (!diagnostic.empty()) return fail(diagnostic);
    return fail(kFfmpegFailedText);
}

}  // namespace mavrix
