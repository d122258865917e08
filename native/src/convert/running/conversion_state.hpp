#pragma once
// The one piece of state shared between commands and conversion threads.
#include <cstdint>
#include <optional>
#include <string>

#include "host/app_handle.hpp"
#include "host/damageable_mutex.hpp"
#include "tools/process.hpp"
#include "tools/tool_paths.hpp"

namespace mavrix {

inline constexpr const char* kLockFailureText = "lock conversion state";

// The child slot: the ffmpeg process of the pass now running. Besides the handle it
// records whether a job is alive (a job counts as running for its whole life), whether
// a cancel arrived while no child was registered, whether a queue run is going on (a
// conversion of the form is refused then, also between two items), and the temporary file
// the job's last pass writes (renamed over the chosen output on success; whoever takes it
// out of the slot removes or renames it).
struct ChildSlot {
    std::optional<Child> child;
    bool job_active = false;
    // The living job's id (0 while none lives), and the last id handed out: a cancel names
    // the job it means, and one for a job that has ended stops nothing.
    std::uint64_t job_id = 0;
    std::uint64_t last_job_id = 0;
    bool cancel_requested = false;
    bool queue_active = false;  // a queue run owns the conversions until it ends
    std::optional<std::string> output_temp;
    // The first result of a last pass that runs again (too large for "Dimensione massima"):
    // kept until the second is known to be better, removed at quit like output_temp.
    std::optional<std::string> held_output_temp;
    // The finished output rewritten with its index first (MP4, MOV), while that runs: removed
    // at quit like output_temp.
    std::optional<std::string> index_temp;
    std::optional<std::string> pass_log;  // two-pass statistics of the running job, removed at quit too
    // Whose in-flight record the job writes: empty for the application's own slot, the lane's
    // name for a queue run's extra lanes (each converts beside it and keeps a record of its own).
    std::string inflight_lane;
};

struct ConversionState {
    DamageableMutex<ChildSlot> child;  // always taken before tool_paths
    ToolPathCache tool_paths;
};

// The application's conversion state: every application keeps one (see find_service).
ConversionState& conversion_state(AppHandle& app);

}  // namespace mavrix
