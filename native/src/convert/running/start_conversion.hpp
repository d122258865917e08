#pragma once
// The start_conversion command: the pre-flight, then the detached job.
#include <cstdint>
#include <optional>
#include <string>

#include "convert/running/conversion_state.hpp"
#include "convert/planning/convert_request.hpp"
#include "convert/planning/job_plan.hpp"
#include "convert/planning/output_plan.hpp"  // the two-pass refusals
#include "host/app_handle.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kBusyText = "Conversione già in corso";

// Refuses while a job lives (or a queue runs, unless queued: the queue's own items) and when
// the paths cannot work (the output is the input, or not a file name), finds and checks the
// tools, learns the input's duration and audio, chooses the encoder, checks the two-pass rules
// and what the container can hold, then starts the job thread. Yields the job's id, which
// every event of the job carries (its first, "conversion://started", makes it known).
Result<std::uint64_t> start_conversion(const AppPtr& app, const ConvertRequest& request, bool queued = false);

// Runs every tool the pre-flight needs, in the order plan_job judges them, and stops asking
// once a fact already refuses the job: the paths, the tools, the capability answers and the
// hardware tests, the source probe, then the tone-map and hardware chain tests the plan asks for.
JobFacts gather_facts(const AppHandle& app, ConversionState& state, const ConvertRequest& request);

}  // namespace mavrix
