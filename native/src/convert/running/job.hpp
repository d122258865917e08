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

// The payload of the job's first event, "conversion://started":
// { job_id, input_path, output_path, encoder, notice }.
Json started_payload(const ConversionJob& job);

// The job body. The caller has marked the job active in the child slot; the job clears
// that mark before its final event.
void run_conversion_job(ConversionJob job);

}  // namespace mavrix
