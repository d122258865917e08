#pragma once
// The start_conversion command: the pre-flight, then the detached job.
#include "convert/convert_request.hpp"
#include "host/app_handle.hpp"
#include "host/result.hpp"

namespace mavrix {

Result<void> start_conversion(const AppPtr& app, const ConvertRequest& request);

}  // namespace mavrix
