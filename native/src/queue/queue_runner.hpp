#pragma once
// Runs the waiting items of a queue in list order, one at a time or up to four side by side,
// through the same conversion start and events as a single conversion. An item that fails is
// marked and the run goes on; a cancelled item is marked cancelled and the run goes on unless a
// stop was asked.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "convert/planning/convert_request.hpp"
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "host/result.hpp"
#include "queue/queue_store.hpp"
#include "convert/running/conversion_state.hpp"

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

// "Conversioni simultanee": how many items a run converts side by side.
inline constexpr unsigned kMinQueueJobs = 1;
inline constexpr unsigned kMaxQueueJobs = 4;
inline constexpr const char* kQueueJobsRangeText = "Conversioni simultanee: da 1 a 4";

// The queue of one application: its store and the state of its run.
class QueueService {
public:
    explicit QueueService(std::optional<std::filesystem::path> file) : file(file), store(std::move(file)) {}
    const std::optional<std::filesystem::path> file;  // queue.json, when the queue is kept in one
    QueueStore store;
    std::atomic<bool> stop_requested{false};

    // The conversion states of a run's extra lanes (the first lane uses the application's own):
    // each lane's job has its own child slot, so a cancel or a quit reaches each one.
    std::vector<std::shared_ptr<ConversionState>> lane_states();
    void set_lane_states(std::vector<std::shared_ptr<ConversionState>> states);

private:
    std::mutex lanes_mutex_;
    std::vector<std::shared_ptr<ConversionState>> lanes_;
};

// The application's queue, when it keeps one (see find_service).
inline QueueService* queue_service(AppHandle& app) { return app.service<QueueService>(); }

// Runs until no item is waiting or a stop was asked (here, or through the queue file), keeping
// up to `jobs` items converting: the first lane on the calling thread with the application's
// conversion state, the others on threads of their own, each with a state of its own. Each item
// is claimed for this process in the same change that picks it, so no lane and no other process
// runs it twice. Each item's events go through app->emit tagged with the item's position in
// the list; every job id is unique in the process.
QueueRunSummary run_queue(const AppPtr& app, QueueService& queue, const StartConversion& start, unsigned jobs = 1);

// The notification shown when a run ends.
std::string queue_summary_text(const QueueRunSummary& summary);

}  // namespace mavrix
