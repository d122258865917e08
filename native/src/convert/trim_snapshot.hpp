#pragma once
// The trim_snapshot command: one preview frame as a JPEG in the private folder.
#include <string>

#include "host/app_handle.hpp"
#include "host/result.hpp"

namespace mavrix {

Result<std::string> trim_snapshot(const AppHandle& app, ConversionState& state, const std::string& input_path,
                                  double timestamp_seconds);

}  // namespace mavrix
