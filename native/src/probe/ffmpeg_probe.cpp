/*
 * Finds a media file's size, duration, bitrate and streams with ffmpeg alone. The file is first
 * read directly as MP4, and a duration found there ends the probe before any process starts.
 * Otherwise ffmpeg's diagnostic text is parsed twice, once for the summary line and once for the
 * stream list. A bitrate the summary does not give is worked out from size and duration.
 */
#include "probe/ffmpeg_probe.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "host/text.hpp"
#include "probe/mp4_duration.hpp"
#include "probe/number_rules.hpp"
#include "probe/stderr_streams.hpp"
#include "tools/process.hpp"

namespace mavrix {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Reads the text up to the first comma as hours:minutes:seconds: "00:01:30.50, start: 0.0" gives 0
// × 3600 + 1 × 60 + 30.5 = 90.5. "N/A" has a single field and so gives nothing.
std::optional<double> summary_duration(std::string_view rest) {
    std::string_view before_comma = rest.substr(0, rest.find(','));
    auto fields = split_on(trim(before_comma), ':');
    if (fields.size() < 3) return std::nullopt;
    auto hours = parse_float_rule(trim(fields[0]));
    auto minutes = parse_float_rule(trim(fields[1]));
    auto seconds = parse_float_rule(trim(fields[2]));
    if (!hours || !minutes || !seconds) return std::nullopt;
    return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

// Requires the unit to be exactly "kb/s" and counts a kilobit as 1000 bits: "bitrate: 1205 kb/s"
// gives 1205000.
std::optional<std::uint64_t> summary_bitrate(std::string_view rest) {
    static constexpr std::string_view kKey = "bitrate:";
    auto at = rest.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    auto fields = split_fields(trim(rest.substr(at + kKey.size())));
    if (fields.size() < 2 || fields[0] == "N/A" || fields[1] != "kb/s") return std::nullopt;
    auto kbps = parse_unsigned_rule(fields[0]);
    if (!kbps) return std::nullopt;
    // The limit is tested by division, before the product could wrap.
    return *kbps > kU64Max / 1000 ? kU64Max : *kbps * 1000;
}

// Size of a regular file (links followed); other kinds of entry have no media size.
std::optional<std::uint64_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::optional<std::uint64_t> derived_bitrate(std::optional<std::uint64_t> size, std::optional<double> duration) {
    // Written as a negated comparison so that a NaN duration is refused too.
    if (!size || !duration || !(*duration > 0)) return std::nullopt;
    // 1000000 bytes over 8 seconds give 1000000 bits per second.
    double bps = std::round(static_cast<double>(*size) * 8.0 / *duration);
    // 2^64 exactly: anything at or above it saturates.
    if (!(bps < 18446744073709551616.0)) return kU64Max;
    return static_cast<std::uint64_t>(bps);
}

StderrProbe ffmpeg_probe_from_stderr(std::string_view text) {
    static constexpr std::string_view kKey = "Duration:";
    for (auto raw : split_lines(text)) {
        auto line = trim(raw);
        auto at = line.find(kKey);
        if (at == std::string_view::npos) continue;
        auto rest = trim(line.substr(at + kKey.size()));
        return StderrProbe{summary_duration(rest), summary_bitrate(rest)};
    }
    return {};
}

Result<ProbeResult> ffmpeg_probe(const std::string& ffmpeg_path, const std::string& input_path) {
    ProbeResult result;
    result.size_bytes = file_size(input_path);

    if (auto duration = mp4_duration_seconds(input_path)) {
        result.duration_seconds = duration;
        result.bitrate_bps = derived_bitrate(result.size_bytes, duration);
        return result;
    }

    StderrProbe summary;
    // With no output named, ffmpeg prints what it knows of the input and exits with an error, so
    // the exit status is not consulted below.
    ProcessCommand command{ffmpeg_path, {"-hide_banner", "-i", path_argument(input_path)}};
    auto run = run_captured(command, false, true);
    if (run && run->timed_out) return fail(timeout_text(command));
    // When ffmpeg could not be run, the summary stays empty and the result still carries the file
    // size.
    if (run) {
        const std::string diagnostic = utf8_lossy(run->err);
        summary = ffmpeg_probe_from_stderr(diagnostic);
        StderrStreams listed = ffmpeg_streams_from_stderr(diagnostic);
        result.streams = std::move(listed.streams);
        result.chapter_count = listed.chapter_count;
    }

    result.duration_seconds = summary.duration_seconds;
    result.bitrate_bps = summary.bitrate_bps ? summary.bitrate_bps : derived_bitrate(result.size_bytes, summary.duration_seconds);
    return result;
}

}  // namespace mavrix
