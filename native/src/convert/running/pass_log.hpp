#pragma once
// Two-pass statistics: the base name a job gives them in the private temporary folder, and
// their removal. The job, a cancel and the clean-up of a killed process's leftovers share it.
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace mavrix {

// "vexo_passlog_" followed by the nanoseconds since the Unix epoch (0 before it).
std::string pass_log_name();

// The base path of a job's two-pass statistics, inside the private temporary folder.
Result<std::string> create_pass_log();

// True for a name pass_log_name gives.
bool is_pass_log_name(std::string_view name);

// Removes the statistics files ffmpeg and its encoders made from a base path
// (the base itself, and base-… or base.… beside it).
void remove_pass_log_files(const std::string& pass_log);

}  // namespace mavrix
