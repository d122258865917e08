#pragma once
// The queue's operations as the commands use them: the answer shapes and the start of a run.
#include <cstdint>
#include <optional>

#include "convert/running/cancel_conversion.hpp"
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "host/result.hpp"
#include "queue/queue_runner.hpp"

namespace mavrix {

inline constexpr const char* kNoQueueText = "Coda non disponibile";
inline constexpr const char* kNothingWaitingText = "La coda non ha elementi in attesa";

// { "items": [ … ], "notice": text or null, "revision": n } — the notice tells once of a
// damaged file; the items are shown as item_view() gives them.
Json queue_answer(QueueService& queue);

// The payload of "queue://changed": { "revision", "base", "ops": [ … ] } for changes, or
// { "revision", "items": [ … ] } when the queue was read again whole.
Json change_payload(const QueueChange& change);

// Routes the store's changes to "queue://changed" events of the application. The service must
// not outlive the application.
void publish_queue_changes(AppHandle& app, QueueService& queue);

// Starts a run of the waiting items on a thread of its own; refused while a conversion runs,
// while another process runs the queue, and when nothing waits; nothing happens when this
// process runs it already. The run ends with "queue://finished" and a notification.
// Up to `jobs` items convert side by side.
Result<void> start_queue_run(const AppPtr& app, const StartConversion& start, unsigned jobs = 1);

// A cancel that the application's own job did not take, for the items a run converts beside it:
// with an id, the lane whose job it names; without one, every lane's job. Stopped when one was.
Result<CancelOutcome> cancel_in_lanes(AppHandle& app, std::optional<std::uint64_t> job_id);

// "Ferma dopo questo": the running item finishes, nothing more starts. Reaches the run of this
// process, or through the queue file the process that runs it; refused when none does.
Result<void> stop_queue_after_current(AppHandle& app);

}  // namespace mavrix
