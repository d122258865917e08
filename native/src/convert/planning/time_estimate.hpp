#pragma once
// How long a conversion will take, told from a short timed trial of its own command: where the
// trial reads, and the extrapolation from what its progress said to the whole range. Pure.
#include <optional>
#include <vector>

namespace mavrix {

// One progress record of the trial: wall seconds since the trial started, the output's
// encoded time then, and the frames handed to the encoder so far (which run ahead of the
// encoded time by the encoder's lookahead).
struct TrialSample {
    double elapsed_seconds = 0.0;
    double out_seconds = 0.0;
    double frames = 0.0;
};

struct TrialRun {
    std::vector<TrialSample> samples;  // in the order read
    bool finished = false;             // ffmpeg ended its stretch before the deadline
    double elapsed_seconds = 0.0;      // the trial's whole wall time
};

// The stretch of the input the trial encodes: from start_seconds (of the file), at most
// span_seconds long. covers_range: the stretch is the whole range the job converts, so a
// trial that finishes has timed the job itself.
struct TrialWindow {
    double start_seconds = 0.0;
    double span_seconds = 0.0;
    bool covers_range = false;
};

// Ranges up to this long are tried from their start; longer ones a little way in, past the
// titles and fades that begin a film and encode faster than its picture.
inline constexpr double kTrialFromStartUpTo = 60.0;
inline constexpr double kTrialOffsetShare = 0.3;

// range_start: where the job's range begins in the file; range_seconds: its length (above 0).
TrialWindow trial_window(double range_start, double range_seconds);

// The job's seconds from the trial: the encoding pace between the first record with output
// and the last, the time before the first output that this pace does not explain (start-up,
// the encoder's lookahead) counted once per pass. A trial that timed the whole range gives its
// own time. Nothing when the trial saw fewer than two records with output (an encoder slower
// than the deadline lets a trial measure) or the range is not above 0.
std::optional<double> extrapolate_seconds(const TrialRun& run, const TrialWindow& window, double range_seconds,
                                          unsigned passes);

// When the trial saw no output: the least the job can take, from the pace at which the encoder
// took frames in (never slower than it encodes them, since it takes them ahead into its
// lookahead). Nothing without frames, without a frame rate or without a range.
std::optional<double> least_seconds(const TrialRun& run, double range_seconds, std::optional<double> frame_rate,
                                    unsigned passes);

}  // namespace mavrix
