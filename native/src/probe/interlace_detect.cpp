/*
 * Runs ffmpeg's idet filter over the first video stream and turns its printed summary into a yes,
 * a no or an unknown. The detector step picks the stream, runs ffmpeg with the arguments built
 * here and hands the captured error text to the summary parser, whose answer goes straight into
 * the caller's stream entry.
 */
#include "probe/interlace_detect.hpp"

#include "host/text.hpp"
#include "probe/number_rules.hpp"
#include "tools/process.hpp"

namespace mavrix {

namespace {

// The number after "<key>:" in the summary line, skipping spaces.
std::optional<std::uint64_t> idet_count(std::string_view line, std::string_view key) {
    auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(at + key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Without a following space `end` is npos and substr takes the rest of the line, so a count at
    // the end of a line is read too.
    auto end = rest.find(' ');
    return parse_unsigned_rule(rest.substr(0, end));
}

}  // namespace

std::vector<std::string> interlace_detect_args(const std::string& input_path) {
    // idet's summary is logged at ffmpeg's info level, so an argument that lowers the log level
    // would leave nothing to parse.
    return {"-hide_banner", "-nostdin", "-nostats", "-i", path_argument(input_path), "-map", "0:v:0", "-frames:v",
            std::to_string(kInterlaceSampleFrames), "-vf", "idet", "-an", "-sn", "-dn", "-f", "null", "-"};
}

std::optional<bool> interlaced_from_idet(std::string_view diagnostic) {
    static constexpr std::string_view kSummary = "Multi frame detection:";
    for (auto line : split_lines(diagnostic)) {
        auto at = line.find(kSummary);
        if (at == std::string_view::npos) continue;
        auto counts = line.substr(at + kSummary.size());
        auto tff = idet_count(counts, "TFF:");
        auto bff = idet_count(counts, "BFF:");
        auto progressive = idet_count(counts, "Progressive:");
        if (!tff || !bff || !progressive) return std::nullopt;
        if (*tff + *bff + *progressive == 0) return std::nullopt;
        // Undetermined frames have no say, and a tie counts as progressive: TFF 40, BFF 0,
        // Progressive 2 gives 40 > 2, interlaced.
        return *tff + *bff > *progressive;
    }
    return std::nullopt;
}

Result<void> detect_interlacing(const std::string& ffmpeg_path, const std::string& input_path, MediaStreams& streams) {
    MediaStream* video = nullptr;
    for (auto& s : streams)
        if (s.kind == StreamKind::Video && !s.attached_picture) {
            video = &s;
            break;
        }
    // Only a picture ffprobe could decode (its pixel format is known) whose field order it could
    // not tell.
    if (!video || video->interlaced || !video->pix_fmt) return {};
    ProcessCommand command{ffmpeg_path, interlace_detect_args(input_path)};
    auto run = run_captured(command, false, true);
    // Checked before the exit status, because the next line turns every other failure into a quiet
    // success.
    if (run && run->timed_out) return fail(timeout_text(command));
    if (!run || !run->status.success()) return {};
    video->interlaced = interlaced_from_idet(utf8_lossy(run->err));
    return {};
}

}  // namespace mavrix
