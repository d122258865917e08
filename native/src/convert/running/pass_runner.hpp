#pragma once
// Runs one ffmpeg pass to its end: the child registered in the child slot, its
// standard error forwarded as log events, its "-progress" records as progress events.
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "convert/running/conversion_state.hpp"
#include "host/result.hpp"
#include "tools/process.hpp"

namespace mavrix {

inline constexpr const char* kCancelledText = "ffmpeg non più disponibile (probabile annullamento)";

// With `kept_log`, standard error is kept there instead of being logged, whole once this returns.
// Percentages are this pass's own × weight + offset; a run that sends none (a copy after the
// last pass, with the bar already full) still logs and is cancelled like a pass. Blocks until
// the child has been reaped (by this call or by a cancel) or the pass has failed.
Result<void> run_ffmpeg_pass(const AppPtr& app, const ProcessCommand& command, std::optional<double> duration_seconds,
                             double progress_offset, double progress_weight, bool report_progress = true,
                             std::vector<std::string>* kept_log = nullptr);

// Kills the child (SIGKILL) and waits for it, ignoring both outcomes.
void stop_and_reap(Child& child);

}  // namespace mavrix
