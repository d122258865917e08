#include "convert/planning/quality_target.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace mavrix {

namespace {

using Option = std::string_view;

constexpr std::array<Option, 1> kCrf{"-crf"};
constexpr std::array<Option, 1> kCq{"-cq"};
constexpr std::array<Option, 1> kGlobalQuality{"-global_quality"};
constexpr std::array<Option, 3> kAmfQp{"-qp_i", "-qp_p", "-qp_b"};

// The ranges are the encoders' own; "start" is the value of the default quality arguments
// (convert/planning/encoders.cpp), where the search begins.
constexpr std::array<QualityKnob, 11> kKnobs{{
    {"libx264", "CRF", kCrf, 0, 51, 22},
    {"libx265", "CRF", kCrf, 0, 51, 28},
    {"libvpx-vp9", "CRF", kCrf, 0, 63, 32},
    {"libaom-av1", "CRF", kCrf, 0, 63, 35},
    {"libsvtav1", "CRF", kCrf, 1, 63, 35},
    {"h264_nvenc", "CQ", kCq, 1, 51, 23},
    {"hevc_nvenc", "CQ", kCq, 1, 51, 23},
    {"h264_qsv", "QP", kGlobalQuality, 1, 51, 23},
    {"hevc_qsv", "QP", kGlobalQuality, 1, 51, 23},
    {"h264_amf", "QP", kAmfQp, 0, 51, 23},
    {"hevc_amf", "QP", kAmfQp, 0, 51, 23},
}};

// How fast ln(1 - SSIM) grows per step of the value when only one side of the target is known:
// between what calm and busy pictures show with libx264.
constexpr double kAssumedSlope = 0.15;
// The farthest one guess moves from a value already tried.
constexpr int kMaxJump = 16;
// A passing value this close above the target ends the search: well inside the tolerance the
// result is promised within, and each further try costs a sample encode.
constexpr double kCloseEnough = 0.002;

// A lossless try (SSIM 1) would pull every guess to its side: the error counts from 0.0001.
double error_log(double ssim) { return std::log(std::max(1.0 - ssim, 1e-4)); }

bool tried(std::span<const QualityTrial> trials, int value) {
    return std::any_of(trials.begin(), trials.end(), [&](const QualityTrial& t) { return t.value == value; });
}

}  // namespace

Result<void> check_quality_target(const ConvertRequest& request) {
    if (!request.quality_target) return {};
    const double target = *request.quality_target;
    if (!(target >= kQualityTargetMin && target <= kQualityTargetMax)) return fail(kQualityTargetInvalidText);
    if (request.video_bitrate_kbps) return fail(kQualityTargetWithBitrateText);
    if (request.pass_count.value_or(1) == 2) return fail(kQualityTargetWithTwoPassText);
    if (request.target_size_mb) return fail(kQualityTargetWithSizeText);
    return {};
}

std::span<const QualityKnob> quality_knobs() { return kKnobs; }

const QualityKnob* find_quality_knob(std::string_view encoder) {
    auto it = std::find_if(kKnobs.begin(), kKnobs.end(), [&](const QualityKnob& k) { return k.encoder == encoder; });
    return it == kKnobs.end() ? nullptr : &*it;
}

std::vector<std::string> with_quality_value(std::vector<std::string> args, const QualityKnob& knob, int value) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (std::find(knob.options.begin(), knob.options.end(), args[i]) != knob.options.end())
            args[++i] = std::to_string(value);
    return args;
}

SamplePlan plan_samples(std::optional<double> segment_seconds) {
    // About an eighth of the segment is sampled in all (between 1 and 8 s); each search step
    // encodes the samples once, and a search takes three to five steps.
    constexpr double kShare = 0.12;
    constexpr double kLeast = 1.0;
    constexpr double kMost = 8.0;
    SamplePlan plan;
    if (!segment_seconds || !std::isfinite(*segment_seconds) || *segment_seconds <= 0) {
        plan.starts = {0.0};
        plan.seconds = 2.0;
        return plan;
    }
    const double length = *segment_seconds;
    const std::size_t count = length >= 40 ? 4 : length >= 15 ? 3 : length >= 5 ? 2 : 1;
    const double total = std::min({std::max(length * kShare, kLeast), kMost, length});
    plan.seconds = total / static_cast<double>(count);
    // Each sample in the middle of its share of the segment.
    const double share = length / static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i)
        plan.starts.push_back(std::max(0.0, share * (static_cast<double>(i) + 0.5) - plan.seconds / 2));
    return plan;
}

std::optional<int> next_quality_value(const QualityKnob& knob, double target, std::span<const QualityTrial> trials) {
    if (trials.empty()) return knob.start;
    if (trials.size() >= kMaxQualityTrials) return std::nullopt;
    // The best passing value, and the nearest failing one above it.
    const QualityTrial* lo = nullptr;
    for (const auto& t : trials)
        if (t.ssim >= target && (!lo || t.value > lo->value)) lo = &t;
    const QualityTrial* hi = nullptr;
    for (const auto& t : trials)
        if (t.ssim < target && (!lo || t.value > lo->value) && (!hi || t.value < hi->value)) hi = &t;
    if (lo && (lo->value >= knob.max || lo->ssim - target <= kCloseEnough)) return std::nullopt;
    if (!lo && hi->value <= knob.min) return std::nullopt;
    if (lo && hi && hi->value - lo->value <= 1) return std::nullopt;

    const double goal = error_log(target);
    int guess;
    if (lo && hi) {
        const double y_lo = error_log(lo->ssim);
        const double y_hi = error_log(hi->ssim);
        double crossing = (lo->value + hi->value) / 2.0;
        if (y_hi > y_lo) crossing = lo->value + (goal - y_lo) * (hi->value - lo->value) / (y_hi - y_lo);
        guess = std::clamp(static_cast<int>(std::floor(crossing)), lo->value + 1, hi->value - 1);
        // A guess against an end of a wide bracket would creep along it: halve the bracket.
        if (hi->value - lo->value > 4 && (guess == lo->value + 1 || guess == hi->value - 1))
            guess = (lo->value + hi->value) / 2;
    } else {
        // One side only: the slope of the last two trials when they show one, else the assumed one.
        double slope = kAssumedSlope;
        if (trials.size() >= 2) {
            const auto& a = trials[trials.size() - 2];
            const auto& b = trials.back();
            if (a.value != b.value) {
                const double seen = (error_log(b.ssim) - error_log(a.ssim)) / (b.value - a.value);
                if (seen > 0.01) slope = seen;
            }
        }
        const QualityTrial& anchor = lo ? *lo : *hi;
        const double crossing = anchor.value + (goal - error_log(anchor.ssim)) / slope;
        guess = static_cast<int>(std::floor(std::clamp(crossing, -1000.0, 1000.0)));
        if (lo) guess = std::clamp(guess, lo->value + 1, std::min(knob.max, lo->value + kMaxJump));
        else guess = std::clamp(guess, std::max(knob.min, hi->value - kMaxJump), hi->value - 1);
    }
    if (tried(trials, guess)) return std::nullopt;
    return guess;
}

std::optional<QualityTrial> chosen_trial(double target, std::span<const QualityTrial> trials) {
    std::optional<QualityTrial> best;
    for (const auto& t : trials)
        if (t.ssim >= target && (!best || t.value > best->value)) best = t;
    if (best) return best;
    for (const auto& t : trials)
        if (!best || t.value < best->value) best = t;
    return best;
}

std::string decimal_comma(double value, int places) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, places);
    std::string text = ec == std::errc() ? std::string(buf.data(), end) : "nan";
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string quality_found_text(double target, std::string_view label, int value, double ssim, std::size_t samples) {
    // The target as chosen: two places, three when it needs them (0,999).
    std::string wanted = decimal_comma(target, 3);
    if (wanted.back() == '0') wanted.pop_back();
    return "Qualità obiettivo " + wanted + ": " + std::string(label) + " " + std::to_string(value) +
           ", SSIM stimato " + decimal_comma(ssim, 3) + " su " + std::to_string(samples) +
           (samples == 1 ? " campione" : " campioni");
}

std::string quality_trial_text(std::string_view label, int value, double ssim, std::size_t step) {
    return "Ricerca della qualità, prova " + std::to_string(step) + ": " + std::string(label) + " " +
           std::to_string(value) + ", SSIM " + decimal_comma(ssim, 4);
}

std::optional<double> parse_ssim_summary(std::string_view text) {
    // The last summary counts; the filter writes one line at the end of the run.
    constexpr std::string_view kMark = "SSIM Y:";
    const auto at = text.rfind(kMark);
    if (at == std::string_view::npos) return std::nullopt;
    const char* begin = text.data() + at + kMark.size();
    double value = 0;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end == begin || !(value >= 0 && value <= 1)) return std::nullopt;
    return value;
}

}  // namespace mavrix
