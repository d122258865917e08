#pragma once
// The queue's operations as the commands use them: the answer shapes and the start of a run.
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "host/result.hpp"
#include "queue/queue_runner.hpp"

namespace mavrix {

inline constexpr const char* kNoQueueText = "Coda non disponibile";
inline constexpr const char* kNothingWaitingText = "La coda non ha elementi in attesa";

// { "items": [ … ], "notice": text or null } — the notice tells once of a damaged file.
Json queue_answer(QueueService& queue);

// Routes the store's changes to "queue://changed" events of the application. The service must
// not outlive the application.
void publish_queue_changes(AppHandle& app, QueueService& queue);

// Starts a run of the waiting items on a thread of its own; refused while a conversion runs,
// nothing happens when a run is already going on. The run ends with "queue://finished" and a
// notification.
Result<void> start_queue_run(const AppPtr& app, const StartConversion& start);

// "Ferma dopo questo": the running item finishes, nothing more starts.
void stop_queue_after_current(AppHandle& app);

}  // namespace mavrix
