#include "queue/queue_runner.hpp"

#include <algorithm>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "convert/running/job.hpp"
#include "queue/item_app.hpp"
#include "queue/queue_work.hpp"
#include "queue/work_lease.hpp"
#include "host/events.hpp"
#include "convert/running/failure_reason.hpp"
#include "convert/running/conversion_state.hpp"

namespace mavrix {

namespace {

std::size_t index_of(QueueStore& store, const std::string& id) {
    auto items = store.items();
    const std::size_t at = position_of(items, id);
    return at == items.size() ? 0 : at;
}

// A queue change that could not be saved is told once per item, in the log.
void report_unsaved(const AppPtr& app, const Result<void>& saved) {
    if (!saved) app->emit(kEventLog, Json(saved.error()));
}

// A lane's next job takes its id from the application's counter, so that an id names one job
// in the whole process (a cancel names the job it means), and starts with the tools the
// application has found already.
void prepare_lane(AppHandle& app, ConversionState& lane) {
    std::uint64_t reserved = 0;
    {
        auto main = conversion_state(app).child.lock();
        reserved = ++main->last_job_id;
    }
    {
        auto slot = lane.child.lock();
        slot->last_job_id = reserved - 1;  // the start hands out exactly the reserved id
    }
    std::optional<ToolPaths> tools;
    {
        auto found = conversion_state(app).tool_paths.lock();
        tools = *found;
    }
    if (!tools) return;
    auto own = lane.tool_paths.lock();
    if (!*own) *own = tools;
}

// What the lanes of one run share.
struct RunShared {
    std::mutex mutex;
    // How each item of the run ended, by id: an item retried during the run counts once, as
    // what its last attempt made it.
    std::map<std::string, ItemState> ended;
    bool stop_seen = false;
    bool item_notices = false;  // several lanes: each item tells of its own end
};

// One lane: takes the next waiting item, converts it, marks how it ended, until nothing waits or
// a stop is asked.
void run_lane(const AppPtr& app, QueueService& queue, const StartConversion& start, ConversionState* lane,
              RunShared& shared) {
    QueueStore& store = queue.store;
    // A folder that workers share (queue_work): its items are claimed as they claim them.
    const std::optional<std::filesystem::path> folder =
        queue.file && has_workers(queue.file->parent_path()) ? std::optional(queue.file->parent_path()) : std::nullopt;
    std::function<bool(const QueueItem&)> skip;
    if (folder) skip = [&](const QueueItem& item) { return taken_by_workers(*folder, item.id); };
    while (true) {
        if (queue.stop_requested.load()) break;
        auto next = store.take_next(skip);
        if (next.stop) {
            // Seen through the file by one lane: the others start nothing more either.
            queue.stop_requested.store(true);
            break;
        }
        if (!next.item) break;
        const auto& item = next.item;
        std::optional<unsigned> attempt;
        if (folder) {
            attempt = claim_for_run(*folder, item->id);
            if (!attempt && taken_by_workers(*folder, item->id)) {
                // A worker was first: it is that worker's now.
                report_unsaved(app, store.set_state(item->id, ItemState::Waiting));
                continue;
            }
        }
        if (lane) prepare_lane(*app, *lane);
        auto item_app = std::make_shared<ItemApp>(app, index_of(store, item->id), item->id, lane, shared.item_notices);
        ItemApp::Outcome outcome;
        std::mutex renew_mutex;
        std::condition_variable renew_wake;
        bool over = false;
        std::thread renewer;
        if (attempt) {
            renewer = std::thread([&] {
                std::unique_lock<std::mutex> lock(renew_mutex);
                while (!renew_wake.wait_for(lock, work_settings().lease / 4, [&] { return over; }))
                    renew_run_claim(*folder, item->id, *attempt);
            });
        }
        if (auto started = start(item_app, item->request); started) {
            outcome = item_app->wait();
        } else {
            // A refused start still ends the item with one final event, like a failed job.
            item_app->emit(kEventError, Json(started.error()));
            outcome = {false, started.error()};
        }
        if (renewer.joinable()) {
            {
                std::lock_guard<std::mutex> lock(renew_mutex);
                over = true;
            }
            renew_wake.notify_all();
            renewer.join();
        }
        const ItemState ended = outcome.done ? ItemState::Done : outcome.cancelled ? ItemState::Cancelled : ItemState::Error;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.ended[item->id] = ended;
        }
        if (ended == ItemState::Done) report_unsaved(app, store.set_state(item->id, ended));
        else if (ended == ItemState::Cancelled) report_unsaved(app, store.set_state(item->id, ended, outcome.text));
        // The row says ffmpeg's reason, not only its exit status.
        else report_unsaved(app, store.set_state(item->id, ended,
                                                 item_failure_text(last_meaningful_line(item_app->recent_log()), outcome.text)));
        if (attempt) record_run_end(*folder, item->id, *attempt, ended == ItemState::Done);
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (queue.stop_requested.load()) shared.stop_seen = true;
}

}  // namespace

std::vector<std::shared_ptr<ConversionState>> QueueService::lane_states() {
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    return lanes_;
}

void QueueService::set_lane_states(std::vector<std::shared_ptr<ConversionState>> states) {
    std::lock_guard<std::mutex> lock(lanes_mutex_);
    lanes_ = std::move(states);
}

Json to_json(const QueueRunSummary& summary) {
    Json j = Json::object();
    j["converted"] = summary.converted;
    j["failed"] = summary.failed;
    j["cancelled"] = summary.cancelled;
    j["stopped"] = summary.stopped;
    return j;
}

std::string queue_summary_text(const QueueRunSummary& s) {
    std::string text = std::to_string(s.converted) + (s.converted == 1 ? " convertito" : " convertiti");
    if (s.failed) text += ", " + std::to_string(s.failed) + " con errore";
    if (s.cancelled) text += ", " + std::to_string(s.cancelled) + (s.cancelled == 1 ? " annullato" : " annullati");
    if (s.stopped) text += "; coda fermata";
    return text;
}

QueueRunSummary run_queue(const AppPtr& app, QueueService& queue, const StartConversion& start, unsigned jobs) {
    RunShared shared;
    jobs = std::clamp(jobs, kMinQueueJobs, kMaxQueueJobs);
    shared.item_notices = jobs > 1;
    std::vector<std::shared_ptr<ConversionState>> lanes;
    for (unsigned k = 1; k < jobs; ++k) {
        lanes.push_back(std::make_shared<ConversionState>());
        lanes.back()->child.lock()->inflight_lane = "lane" + std::to_string(k);
    }
    queue.set_lane_states(lanes);
    std::vector<std::thread> threads;
    try {
        for (auto& lane : lanes)
            threads.emplace_back([&app, &queue, &start, lane = lane.get(), &shared] {
                run_lane(app, queue, start, lane, shared);
            });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "impossibile avviare il thread della coda: %s\n", e.what());
        std::abort();
    }
    run_lane(app, queue, start, nullptr, shared);
    for (auto& thread : threads) thread.join();
    queue.set_lane_states({});
    QueueRunSummary summary;
    for (const auto& [id, state] : shared.ended) {
        if (state == ItemState::Done) ++summary.converted;
        else if (state == ItemState::Cancelled) ++summary.cancelled;
        else ++summary.failed;
    }
    // A stop asked here or through the file ends the run with items still waiting.
    if (shared.stop_seen) summary.stopped = queue.store.first_waiting().has_value();
    queue.stop_requested.store(false);
    return summary;
}

}  // namespace mavrix
