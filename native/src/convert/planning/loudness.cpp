/*
 * Checks a loudness request and turns the measurement of an audio track into one fixed gain for
 * ffmpeg's volume filter. loudness_tracks names what to measure, loudness_measure_command builds
 * the run for one such entry, and parse_loudness_report reads what that run printed.
 * plan_loudness_gain then sets the gain, which loudness_filter_args writes as arguments and
 * loudness_log_text explains to the user. No state is kept between calls, so the order of the
 * gains is what ties each one to its output track.
 */
#include "convert/planning/loudness.hpp"

#include <cmath>
#include <cstdio>

#include "convert/planning/pass_command.hpp"

namespace mavrix {

namespace {

// loudnorm writes its numbers as texts: "-27.31", "-inf", "inf".
std::optional<double> report_number(const Json& report, const char* name) {
    // A missing name, a text without a leading number and a value that is not finite all end as
    // nothing, so callers have one case to handle.
    auto it = report.find(name);
    if (it == report.end()) return std::nullopt;
    double value = NAN;
    if (it->is_number()) value = it->get<double>();
    else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        // strtod also reads "-inf", so a silent track's reading parses here and is dropped by the
        // finite test below.
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        if (end == text.c_str()) return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// One decimal with a comma, the sign as a typographic minus or a plus: "−27,3", "+13,3".
std::string italian_decibels(double value, bool plus) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", std::fabs(value));
    std::string text = buf;
    for (char& c : text)
        if (c == '.') c = ',';
    // The sign is judged after rounding: -0.04 prints as "0,0" and must not get a minus.
    const bool negative = value < 0 && text != "0,0";
    return (negative ? "−" : (plus ? "+" : "")) + text;
}

// A target or limit as the user picked it: "−14", "−23,5".
std::string level_text(double value) {
    std::string text = italian_decibels(value, false);
    if (text.size() > 2 && text.ends_with(",0")) text.resize(text.size() - 2);
    return text;
}

// This text is read by ffmpeg, not by the user, so it does not get the decimal comma of
// italian_decibels.
std::string gain_text(double gain_db) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2fdB", gain_db);
    return buf;
}

}  // namespace

Result<void> check_loudness(const ConvertRequest& request) {
    if (!request.loudness_lufs) return {};
    const double target = *request.loudness_lufs;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(target >= kLoudnessMinLufs && target <= kLoudnessMaxLufs)) return fail(kLoudnessInvalidText);
    if (!encoded_audio_kbps(request.acodec, std::nullopt)) return fail(kLoudnessNeedsCodecText);
    return {};
}

Result<LoudnessMeasure> parse_loudness_report(const std::vector<std::string>& lines) {
    // The report is the last lines from a "{" alone to a "}" alone.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t open = kNone;
    std::optional<Json> report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A later "{" alone moves the start, so an unfinished block before it is dropped.
        if (lines[i] == "{") open = i;
        if (lines[i] == "}" && open != kNone) {
            std::string text;
            for (std::size_t j = open; j <= i; ++j) text += lines[j] + "\n";
            // With exceptions off, broken text gives a value that is not an object, and an earlier
            // good report stays in place.
            Json parsed = Json::parse(text, nullptr, false);
            if (parsed.is_object()) report = std::move(parsed);
            open = kNone;
        }
    }
    // Only "input_i" must be present; a missing peak or range just leaves its field empty.
    if (!report || !report->contains("input_i")) return fail("Volume uniforme: misura del volume illeggibile");
    return LoudnessMeasure{report_number(*report, "input_i"), report_number(*report, "input_tp"),
                           report_number(*report, "input_lra")};
}

LoudnessGain plan_loudness_gain(double target_lufs, const LoudnessMeasure& measure) {
    LoudnessGain gain;
    if (!measure.integrated_lufs) {
        gain.silent = true;
        return gain;
    }
    double wanted = target_lufs - *measure.integrated_lufs;
    if (measure.true_peak_dbtp) {
        // For a target of -14, a measure of -27.31 and a peak of -9.1, wanted is 13.31 but room is
        // -1 - 0.5 + 9.1 = 7.6, so the gain stops at 7.6. A peak above -1.5 makes room negative,
        // and the track is then lowered even if it is under the target.
        const double room = kTruePeakLimitDbtp - kEncoderPeakMarginDb - *measure.true_peak_dbtp;
        if (wanted > room) {
            wanted = room;
            gain.peak_limited = true;
        }
    }
    gain.gain_db = std::round(wanted * 100.0) / 100.0;
    return gain;
}

std::vector<std::optional<std::uint64_t>> loudness_tracks(const StreamPlan& plan) {
    std::vector<std::optional<std::uint64_t>> tracks;
    if (plan.no_audio) return tracks;
    if (!plan.mapped) {
        // One empty entry means "measure the first audio track", unlike an empty list, which means
        // nothing to measure.
        tracks.emplace_back();
        return tracks;
    }
    for (auto index : plan.audio) tracks.emplace_back(index);
    return tracks;
}

ProcessCommand loudness_measure_command(const ConversionJob& job, std::optional<std::uint64_t> stream_index) {
    ProcessCommand cmd{job.ffmpeg_path, {"-hide_banner", "-nostats"}};
    // Placed before "-i", the seek applies to the input, so the "-t" after it counts from the seek
    // point.
    if (job.seek_seconds) cmd.args.insert(cmd.args.end(), {"-ss", three_decimals(*job.seek_seconds)});
    cmd.args.insert(cmd.args.end(), {"-i", path_argument(job.input_path)});
    if (job.segment_seconds) cmd.args.insert(cmd.args.end(), {"-t", three_decimals(*job.segment_seconds)});
    cmd.args.insert(cmd.args.end(), {"-map", stream_index ? "0:" + std::to_string(*stream_index) : "0:a:0",
                                     "-af", "loudnorm=print_format=json", "-f", "null", "-"});
    return cmd;
}

std::vector<std::string> loudness_filter_args(const std::vector<LoudnessGain>& gains, bool mapped) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        // Skipping does not shift the numbering: a silent first track and a second one at 3.5 dB
        // give only "-filter:a:1 volume=3.50dB".
        if (gains[i].silent) continue;
        args.push_back(mapped ? "-filter:a:" + std::to_string(i) : "-filter:a");
        args.push_back("volume=" + gain_text(gains[i].gain_db));
    }
    return args;
}

std::string loudness_log_text(double target_lufs, const LoudnessMeasure& measure, const LoudnessGain& gain,
                              std::optional<std::size_t> track) {
    std::string text = "Volume uniforme";
    if (track) text += ", traccia audio " + std::to_string(*track);
    if (gain.silent || !measure.integrated_lufs) return text + ": traccia silenziosa, nessuna modifica";
    text += ": misurato " + italian_decibels(*measure.integrated_lufs, false) + " LUFS";
    if (measure.true_peak_dbtp) text += " (picco " + italian_decibels(*measure.true_peak_dbtp, false) + " dBTP)";
    text += ", applicato " + italian_decibels(gain.gain_db, true) + " dB verso " + level_text(target_lufs) +
            " LUFS";
    // Measured level plus gain is the level really reached: -27.31 + 7.6 is shown as "−19,7".
    if (gain.peak_limited)
        text += ": il picco non consente più di " + italian_decibels(*measure.integrated_lufs + gain.gain_db, false) +
                " LUFS senza superare " + level_text(kTruePeakLimitDbtp) + " dBTP";
    return text;
}

}  // namespace mavrix
