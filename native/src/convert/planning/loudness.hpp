#pragma once
// "Volume uniforme": every kept audio track brought to one integrated loudness by a linear
// gain, never past a true peak of -1 dBTP. The job measures each track first (ffmpeg's
// loudnorm, its JSON report); what is measured, the gain and the arguments are decided here. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/planning/conversion_job.hpp"
#include "convert/planning/convert_request.hpp"
#include "host/result.hpp"
#include "tools/process.hpp"

namespace mavrix {

inline constexpr double kLoudnessMinLufs = -70.0;
inline constexpr double kLoudnessMaxLufs = -5.0;
inline constexpr double kTruePeakLimitDbtp = -1.0;
// Lossy encoders raise the peaks a little: the gain keeps them this far under the limit.
inline constexpr double kEncoderPeakMarginDb = 0.5;

inline constexpr const char* kLoudnessNeedsCodecText = "Volume uniforme: scegli un codec audio, non la copia";
inline constexpr const char* kLoudnessNoAudioText = "Volume uniforme: nessuna traccia audio, nessuna modifica";
inline constexpr const char* kLoudnessInvalidText = "Volume uniforme non valido: indica un valore da −70 a −5 LUFS";

// The target's range, and an audio choice that encodes (a copy cannot change the volume).
Result<void> check_loudness(const ConvertRequest& request);

struct LoudnessMeasure {
    std::optional<double> integrated_lufs;  // nothing for a silent track ("-inf")
    std::optional<double> true_peak_dbtp;
    std::optional<double> range_lu;
    bool operator==(const LoudnessMeasure&) const = default;
};

// The last JSON object among loudnorm's report lines ("input_i", "input_tp", "input_lra").
Result<LoudnessMeasure> parse_loudness_report(const std::vector<std::string>& lines);

struct LoudnessGain {
    double gain_db = 0;         // applied to the whole track
    bool peak_limited = false;  // the peak stopped the gain short of the target
    bool silent = false;        // nothing to raise: no gain
    bool operator==(const LoudnessGain&) const = default;
};

// target - measured, lowered so that the measured peak plus the gain stays at the limit less
// the encoder's margin. Gains are rounded to hundredths of a dB.
LoudnessGain plan_loudness_gain(double target_lufs, const LoudnessMeasure& measure);

// The measurement of one track over the job's range: the stream's index in the input, or the
// only audio track when the plan names none.
ProcessCommand loudness_measure_command(const ConversionJob& job, std::optional<std::uint64_t> stream_index);

// The input streams to measure, in output order: the plan's audio tracks, or the one audio
// track ffmpeg picks itself (nullopt) when the plan maps nothing; none when audio is left out.
std::vector<std::optional<std::uint64_t>> loudness_tracks(const StreamPlan& plan);

// "-filter:a:N volume=…dB" for each output track with a gain (unqualified "-filter:a" when
// the plan maps nothing).
std::vector<std::string> loudness_filter_args(const std::vector<LoudnessGain>& gains, bool mapped);

// The log line: "Volume uniforme: misurato −27,3 LUFS (picco −9,1 dBTP), applicato +13,3 dB
// verso −14 LUFS"; `track` (1-based) named when the output holds several.
std::string loudness_log_text(double target_lufs, const LoudnessMeasure& measure, const LoudnessGain& gain,
                              std::optional<std::size_t> track);

}  // namespace mavrix
