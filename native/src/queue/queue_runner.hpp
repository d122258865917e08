#pragma once
// Runs the waiting items of a queue one at a time, in list order, through the same conversion
// start and events as a single conversion. An item that fails is marked and the run goes on;
// a cancelled item is marked cancelled and the run goes on unless a stop was asked.
#include <atomic>
#include <cstddef>
#include <functional>

#include "convert/convert_request.hpp"
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "host/result.hpp"
#include "queue/queue_store.hpp"

namespace mavrix {

inline constexpr const char* kEventQueueChanged = "queue://changed";
inline constexpr const char* kEventQueueFinished = "queue://finished";

// Starts one conversion and answers once its job runs (the job then ends with one final event
// emitted through the handle it was given), or answers the pre-flight's failure.
using StartConversion = std::function<Result<void>(const AppPtr&, const ConvertRequest&)>;

struct QueueRunSummary {
    std::size_t converted = 0;
    std::size_t failed = 0;
    std::size_t cancelled = 0;
    bool stopped = false;  // "Ferma dopo questo" ended the run with items still waiting
    bool all_converted() const { return failed == 0 && cancelled == 0 && !stopped; }
};

Json to_json(const QueueRunSummary& summary);

// The queue of one application: its store and the state of its run.
class QueueService {
public:
    explicit QueueService(std::optional<std::filesystem::path> file) : store(std::move(file)) {}
    QueueStore store;
    std::atomic<bool> stop_requested{false};
};

// Runs on the calling thread until no item is waiting or a stop was asked (here, or through the
// queue file). Each item is claimed for this process in the same change that picks it, so no
// other process runs it. Each item's events go through app->emit_for_item with the item's
// position in the list.
QueueRunSummary run_queue(const AppPtr& app, QueueService& queue, const StartConversion& start);

// The notification shown when a run ends.
std::string queue_summary_text(const QueueRunSummary& summary);

}  // namespace mavrix
