#pragma once
// A quality target: the SSIM the output must reach against its source. The pure half: the
// request's refusals, each encoder's quality value (which option, its range), where the samples
// go, the search over the quality value, and the log line. The sample runs are in
// convert/running/quality_search.
//
// SSIM is measured on the luma (Y) plane only: it is what the eye follows, and the chroma planes,
// which encoders treat more gently, would lift the figure above what the picture shows.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/planning/convert_request.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr double kQualityTargetMin = 0.80;
inline constexpr double kQualityTargetMax = 0.999;

inline constexpr const char* kQualityTargetInvalidText =
    "Qualità obiettivo non valida: indica un valore SSIM tra 0,80 e 0,999";
inline constexpr const char* kQualityTargetWithBitrateText =
    "Qualità obiettivo e bitrate video non si possono usare insieme: la qualità obiettivo sceglie da sé "
    "il bitrate; togli l'una o l'altro";
inline constexpr const char* kQualityTargetWithTwoPassText =
    "Qualità obiettivo e 2 pass non si possono usare insieme: la qualità obiettivo converte in un solo "
    "passaggio; scegli 1 pass o togli la qualità obiettivo";
inline constexpr const char* kQualityTargetWithSizeText =
    "Qualità obiettivo e dimensione massima non si possono usare insieme: l'una fissa la qualità, l'altra il "
    "peso del file; togli l'una o l'altra";
inline constexpr const char* kQualityTargetNoKnobText =
    "Qualità obiettivo non disponibile per questo encoder";

// The refusals of the pre-flight; nothing to say without a target.
Result<void> check_quality_target(const ConvertRequest& request);

// How an encoder's quality value is set: the value follows each of the options in its default
// quality arguments; a lower value is a better picture and a larger file.
struct QualityKnob {
    std::string_view encoder;
    std::string_view label;                     // as the log names it: "CRF", "CQ", "QP"
    std::span<const std::string_view> options;  // whose values the quality value replaces
    int min;
    int max;
    int start;  // the default quality arguments' own value
};

std::span<const QualityKnob> quality_knobs();
const QualityKnob* find_quality_knob(std::string_view encoder);

// The quality arguments with the value after each of the knob's options replaced (the others,
// such as a preset, kept as given).
std::vector<std::string> with_quality_value(std::vector<std::string> quality_args, const QualityKnob& knob, int value);

// Where the samples of a segment of the given length start (seconds from the segment's start)
// and how long each is: a few short ones spread evenly, fewer for short files, so that the
// search costs a small share of the conversion. Unknown length: one sample from the start.
struct SamplePlan {
    std::vector<double> starts;
    double seconds = 0;
    bool operator==(const SamplePlan&) const = default;
};
SamplePlan plan_samples(std::optional<double> segment_seconds);

// One step of the search: a quality value and the mean SSIM of the samples encoded with it.
struct QualityTrial {
    int value;
    double ssim;
};

inline constexpr std::size_t kMaxQualityTrials = 5;

// The next value to try, or nothing once the search is done: the largest value that reaches the
// target is found (its next value fails or is past the range), or a value reaches it within
// 0.002, or no value can be told apart any more, or kMaxQualityTrials were run. Each guess interpolates ln(1 - SSIM), which is close
// to straight over the quality value.
std::optional<int> next_quality_value(const QualityKnob& knob, double target, std::span<const QualityTrial> trials);

// The trial chosen: the largest value that reached the target, else the best picture tried.
std::optional<QualityTrial> chosen_trial(double target, std::span<const QualityTrial> trials);

// "Qualità obiettivo 0,98: CRF 24, SSIM stimato 0,981 su 4 campioni"
std::string quality_found_text(double target, std::string_view label, int value, double ssim, std::size_t samples);
// The line of one step while the search runs.
std::string quality_trial_text(std::string_view label, int value, double ssim, std::size_t step);

// The mean luma SSIM in the summary the ssim filter writes to standard error ("SSIM Y:0.98…").
std::optional<double> parse_ssim_summary(std::string_view stderr_text);

// A decimal with a comma and the given number of places, as the window writes numbers.
std::string decimal_comma(double value, int places);

}  // namespace mavrix
