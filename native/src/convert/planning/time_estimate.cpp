#include "convert/planning/time_estimate.hpp"

#include <algorithm>
#include <cmath>

namespace mavrix {

namespace {

// Two records closer than this say nothing reliable about the pace (ffmpeg writes them
// every quarter second, a burst may come together).
constexpr double kShortestPaceSpan = 0.2;

}  // namespace

TrialWindow trial_window(double range_start, double range_seconds) {
    TrialWindow window;
    if (!(range_seconds > 0) || !std::isfinite(range_seconds)) return window;
    const double start = std::isfinite(range_start) && range_start > 0 ? range_start : 0.0;
    if (range_seconds <= kTrialFromStartUpTo) {
        window.start_seconds = start;
        window.span_seconds = range_seconds;
        window.covers_range = true;
        return window;
    }
    const double offset = range_seconds * kTrialOffsetShare;
    window.start_seconds = start + offset;
    window.span_seconds = range_seconds - offset;
    return window;
}

std::optional<double> extrapolate_seconds(const TrialRun& run, const TrialWindow& window, double range_seconds,
                                          unsigned passes) {
    if (!(range_seconds > 0) || !std::isfinite(range_seconds) || passes == 0) return std::nullopt;
    if (run.finished && window.covers_range && run.elapsed_seconds > 0) return run.elapsed_seconds * passes;

    const TrialSample* first = nullptr;
    const TrialSample* last = nullptr;
    for (const auto& sample : run.samples) {
        if (!(sample.out_seconds > 0) || !(sample.elapsed_seconds > 0)) continue;
        if (!first) first = &sample;
        if (!last || sample.out_seconds >= last->out_seconds) last = &sample;
    }
    if (!first) return std::nullopt;

    double pace = 0.0;      // output seconds per wall second
    double overhead = 0.0;  // wall seconds the pace does not explain
    const double span = last->elapsed_seconds - first->elapsed_seconds;
    if (span >= kShortestPaceSpan && last->out_seconds > first->out_seconds) {
        pace = (last->out_seconds - first->out_seconds) / span;
        overhead = std::clamp(first->elapsed_seconds - first->out_seconds / pace, 0.0, first->elapsed_seconds);
    } else {
        // One record tells no pace: its time is mostly the encoder's start and lookahead.
        return std::nullopt;
    }
    if (!(pace > 0) || !std::isfinite(pace)) return std::nullopt;
    const double seconds = (overhead + range_seconds / pace) * passes;
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

std::optional<double> least_seconds(const TrialRun& run, double range_seconds, std::optional<double> frame_rate,
                                    unsigned passes) {
    if (!(range_seconds > 0) || !std::isfinite(range_seconds) || passes == 0) return std::nullopt;
    if (!frame_rate || !(*frame_rate > 0) || !std::isfinite(*frame_rate)) return std::nullopt;
    const TrialSample* first = nullptr;
    const TrialSample* last = nullptr;
    for (const auto& sample : run.samples) {
        if (!(sample.frames > 0) || !(sample.elapsed_seconds > 0)) continue;
        if (!first) first = &sample;
        if (!last || sample.frames >= last->frames) last = &sample;
    }
    if (!first) return std::nullopt;
    // Only between two records: a single one's time includes ffmpeg's start, and a floor
    // made from it would not be one.
    const double span = last->elapsed_seconds - first->elapsed_seconds;
    if (!(span >= kShortestPaceSpan) || !(last->frames > first->frames)) return std::nullopt;
    const double pace = (last->frames - first->frames) / span;
    if (!(pace > 0) || !std::isfinite(pace)) return std::nullopt;
    const double seconds = range_seconds * *frame_rate / pace * passes;
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

}  // namespace mavrix
