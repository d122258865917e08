#pragma once
// The cancel_conversion command: stop the running ffmpeg child, if any.
#include "tools/conversion_state.hpp"
#include "host/result.hpp"

namespace mavrix {

Result<void> cancel_conversion(ConversionState& state);

}  // namespace mavrix
