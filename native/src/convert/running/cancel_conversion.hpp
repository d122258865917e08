#pragma once
// The cancel_conversion command: stop the running ffmpeg child, if any; and the same at quit.
#include <cstdint>
#include <optional>
#include <string>

#include "convert/running/conversion_state.hpp"
#include "host/result.hpp"

namespace mavrix {

// What a cancel found.
enum class CancelOutcome {
    Stopped,     // a job lived (and was the one named): its child is killed, or it stops before its next pass
    NothingRuns, // no job lives
    OtherJob,    // the named job has ended; another one lives and goes on
};

// Without a job id: whatever job lives. With one: only that job; a job that has ended
// changes nothing. Fails only on a damaged lock. It only marks the job and stops its child:
// it never waits for a tool, so the window runs it beside its command line.
Result<CancelOutcome> cancel_conversion(ConversionState& state, std::optional<std::uint64_t> job_id = std::nullopt);

// The log line for a cancel that named a job no longer running.
std::string cancel_too_late_text(std::uint64_t job_id);

// For the application's quit: kills the running child, removes the temporary output files
// of a running job (the one being written and a first result held while the last pass runs
// again) and stops the job before any further pass, without waiting for the
// job's thread (which the quitting process cuts off).
Result<void> stop_conversion_at_quit(ConversionState& state);

}  // namespace mavrix
