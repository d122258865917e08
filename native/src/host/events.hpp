#pragma once
// Event names and payload shapes of a running conversion.
#include <optional>
#include <string>

#include "host/json.hpp"

namespace mavrix {

inline constexpr const char* kEventLog = "conversion://log";
inline constexpr const char* kEventProgress = "conversion://progress";
inline constexpr const char* kEventDone = "conversion://done";
inline constexpr const char* kEventError = "conversion://error";
// A job's first event: { job_id, input_path, output_path, encoder, notice }. Every event of a job carries its id
// beside the payload (EventTags); this one makes the id known before ffmpeg says anything.
inline constexpr const char* kEventStarted = "conversion://started";

struct ProgressPayload {
    double percent = 0;
    double out_time_seconds = 0;
    std::optional<std::string> speed;
};

// A non-finite number becomes null.
Json finite_or_null(double value);

Json to_json(const ProgressPayload& p);

}  // namespace mavrix
