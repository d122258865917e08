#pragma once
// The cancel_conversion command: stop the running ffmpeg child, if any; and the same at quit.
#include "tools/conversion_state.hpp"
#include "host/result.hpp"

namespace mavrix {

Result<void> cancel_conversion(ConversionState& state);

// For the application's quit: kills the running child, removes the temporary output files
// of a running job (the one being written and a first result held while the last pass runs
// again) and stops the job before any further pass, without waiting for the
// job's thread (which the quitting process cuts off).
Result<void> stop_conversion_at_quit(ConversionState& state);

}  // namespace mavrix
