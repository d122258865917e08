#pragma once
// The conversion job: one or two passes on the job's own thread, ending with exactly
// one "conversion://done" or "conversion://error".
#include <filesystem>
#include <string>

#include "convert/planning/conversion_job.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kDoneText = "Conversione completata";
inline constexpr const char* kFailedNotificationTitle = "Conversione non riuscita";
inline constexpr const char* kOnePassFallbackText = "2 pass non supportato per questo encoder: uso 1 pass";

// "vexo_passlog_" followed by the nanoseconds since the Unix epoch (0 before it).
std::string pass_log_name();

// The base path of a job's two-pass statistics, inside the private temporary folder.
Result<std::string> create_pass_log();

// True for a name pass_log_name gives.
bool is_pass_log_name(std::string_view name);

// Removes the statistics files ffmpeg and its encoders made from a base path
// (the base itself, and base-… or base.… beside it).
void remove_pass_log_files(const std::string& pass_log);

// The payload of the job's first event, "conversion://started":
// { job_id, input_path, output_path, encoder, notice }.
Json started_payload(const ConversionJob& job);

// The job body. The caller has marked the job active in the child slot; the job clears
// that mark before its final event.
void run_conversion_job(ConversionJob job);

}  // namespace mavrix
