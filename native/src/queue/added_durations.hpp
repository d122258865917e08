#pragma once
// The input lengths of items being added to the queue: the split of a shard deals them out
// longest first. The probe that tells them is kept for the pre-flight of each item.
#include <optional>
#include <vector>

#include "convert/planning/convert_request.hpp"
#include "host/app_handle.hpp"

namespace mavrix {

// One entry per request: its input's duration, or nothing when no tool could tell it (the
// tools are missing, the input is not a regular file, or the probe found no length). Never
// refuses an add.
std::vector<std::optional<double>> probe_added_durations(AppHandle& app, const std::vector<ConvertRequest>& requests);

}  // namespace mavrix
