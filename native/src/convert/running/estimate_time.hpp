#pragma once
// How long a conversion will take on this machine: the job is planned as start_conversion
// would plan it, then a short trial of its own video command (same encoder, arguments,
// picture and frame rate) encodes a stretch of the file to nowhere within a deadline, and its
// progress is extrapolated to the whole range and every pass. Never touches the conversion's
// child slot: it runs beside a conversion rather than waiting for it, and writes no file.
#include <chrono>
#include <optional>
#include <string>

#include "convert/planning/convert_request.hpp"
#include "convert/running/conversion_state.hpp"
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kNoDurationEstimateText = "Durata del file sconosciuta: impossibile stimare il tempo";
inline constexpr const char* kTrialFailedPrefix = "Stima del tempo non riuscita: ";

// The whole estimate's budget, the facts and the trial together (the facts are mostly
// remembered from the probe and the capability cache), and the trial's own bounds in it.
inline constexpr std::chrono::milliseconds kEstimateBudget{2800};
inline constexpr std::chrono::milliseconds kLongestTrial{2300};
inline constexpr std::chrono::milliseconds kShortestTrial{1500};

struct TimeEstimate {
    // Nothing when the trial saw no output within its deadline: an encoder this slow takes
    // far longer than anything the trial could tell, and the answer says so rather than guess.
    std::optional<double> seconds;
    // Kept in the answer's form for a floor of a slow encoder; not told yet (null).
    std::optional<double> at_least_seconds;
    // "whole": the trial encoded the whole range; "trial": extrapolated from a stretch;
    // "frames": from the frames the encoder took in, no output pace yet (leans short);
    // "slow": not even that within the deadline.
    std::string basis;
    double trial_seconds = 0.0;  // what the trial cost (wall time)
    bool cached = false;         // answered from an earlier estimate of the same file and request
};

Json to_json(const TimeEstimate& estimate);

// The estimate, or the request's refusal (the same texts as start_conversion's pre-flight),
// or the trial's failure. An estimate of the same file (unchanged) and the same request made
// in the last minutes is answered again without a trial. An empty output path is allowed: the
// estimate writes nothing.
Result<TimeEstimate> estimate_time(const AppHandle& app, ConversionState& state, const ConvertRequest& request);

}  // namespace mavrix
