#pragma once
// Runs one ffmpeg pass to its end: the child registered in the child slot, its
// standard error forwarded as log events, its "-progress" records as progress events.
#include <optional>

#include "host/app_handle.hpp"
#include "tools/conversion_state.hpp"
#include "host/result.hpp"
#include "tools/process.hpp"

namespace mavrix {

inline constexpr const char* kCancelledText = "ffmpeg non più disponibile (probabile annullamento)";

// Percentages are this pass's own × weight + offset. Blocks until the child has been
// reaped (by this call or by a cancel) or the pass has failed.
Result<void> run_ffmpeg_pass(const AppPtr& app, const ProcessCommand& command, std::optional<double> duration_seconds,
                             double progress_offset, double progress_weight);

// Kills the child (SIGKILL) and waits for it, ignoring both outcomes.
void stop_and_reap(Child& child);

}  // namespace mavrix
