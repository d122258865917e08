/*
 * Joins the queue's store to the application: builds the JSON that answers and events carry,
 * starts a run on its own thread, and passes on stops and cancels. A run is marked twice, by
 * queue_active in the conversion slot for this process and by a claim in the store for other
 * processes. A start takes the slot's lock, then the claim, then sets the flag; the run's thread
 * drops the claim before the flag.
 */
#include "queue/queue_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "convert/running/start_conversion.hpp"
#include "queue/queue_claims.hpp"
#include "queue/queue_work.hpp"
#include "convert/running/conversion_state.hpp"

namespace mavrix {

namespace {

Json items_json(const std::vector<QueueItem>& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item_view(item));
    return list;
}

}  // namespace

Json queue_answer(QueueService& queue) {
    Json answer = Json::object();
    auto view = queue.store.view();
    answer["items"] = items_json(view.items);
    // What workers of the queue's folder did, or do now on other hosts.
    if (queue.file) {
        std::vector<Json> views(answer["items"].begin(), answer["items"].end());
        answer["items"] = Json(fold_work(queue.file->parent_path(), std::move(views)));
        std::error_code ec;
        answer["workers"] = std::filesystem::is_directory(queue.file->parent_path() / "work", ec);
    }
    // Taking the notice removes it from the store, so a second answer carries null unless a new
    // one has come since.
    auto notice = queue.store.take_notice();
    answer["notice"] = notice ? Json(*notice) : Json(nullptr);
    answer["revision"] = view.revision;
    return answer;
}

Json change_payload(const QueueChange& change) {
    Json payload = Json::object();
    payload["revision"] = change.revision;
    if (change.items) {
        payload["items"] = items_json(*change.items);
        return payload;
    }
    payload["base"] = change.base;
    Json ops = Json::array();
    for (const auto& op : change.ops) ops.push_back(to_json(op, &item_view));
    payload["ops"] = std::move(ops);
    return payload;
}

void publish_queue_changes(AppHandle& app, QueueService& queue) {
    queue.store.on_change([&app](const QueueChange& change) { app.emit(kEventQueueChanged, change_payload(change)); });
}

Result<void> start_queue_run(const AppPtr& app, const StartConversion& start, unsigned jobs) {
    QueueService* queue = queue_service(*app);
    if (!queue) return fail(kNoQueueText);
    {
        // The lock is held from the first check until queue_active is set, so two starts cannot
        // both pass. The scope closes before the thread starts, which needs the same lock at its
        // end.
        auto slot = conversion_state(*app).child.lock();
        if (slot.damaged()) return fail(kLockFailureText);
        if (slot->queue_active) return {};
        if (slot->child || slot->job_active) return fail(kBusyText);
        if (!queue->store.first_waiting()) return fail(kNothingWaitingText);
        // Claimed in the file: no other process runs the queue meanwhile.
        if (auto begun = queue->store.begin_run(); !begun) return begun;
        slot->queue_active = true;
    }
    queue->stop_requested.store(false);
    try {
        std::thread([app, queue, start, jobs] {
            QueueRunSummary summary = run_queue(app, *queue, start, jobs);
            // The claim goes before the flag: once queue_active is false a new start may claim the
            // file, and an end_run coming after it could drop that new claim.
            queue->store.end_run();
            {
                auto slot = conversion_state(*app).child.lock();
                slot->queue_active = false;
            }
            app->emit(kEventQueueFinished, to_json(summary));
            app->notify(summary.all_converted() ? "Coda completata" : "Coda terminata", queue_summary_text(summary));
        }).detach();
    } catch (const std::system_error& e) {
        // The claim and the flag are already set and only the thread would clear them, so the
        // process ends here; its claim then no longer counts, as its owner is dead.
        std::fprintf(stderr, "impossibile avviare il thread della coda: %s\n", e.what());
        std::abort();
    }
    return {};
}

// The strongest answer wins: Stopped over OtherJob over NothingRuns. Lanes answering NothingRuns,
// OtherJob, NothingRuns give OtherJob. With an id the search ends at the first Stopped; without
// one it goes on, so the remaining lanes are cancelled too.
Result<CancelOutcome> cancel_in_lanes(AppHandle& app, std::optional<std::uint64_t> job_id) {
    QueueService* queue = queue_service(app);
    CancelOutcome found = CancelOutcome::NothingRuns;
    if (!queue) return found;
    for (const auto& lane : queue->lane_states()) {
        auto outcome = cancel_conversion(*lane, job_id);
        if (!outcome) return fail(outcome.error());
        if (*outcome == CancelOutcome::Stopped) {
            found = CancelOutcome::Stopped;
            if (job_id) break;
        } else if (*outcome == CancelOutcome::OtherJob && found == CancelOutcome::NothingRuns) {
            found = CancelOutcome::OtherJob;
        }
    }
    return found;
}

namespace {

// Tells the workers of the queue's folder, when it has any: true when told.
bool told_workers(QueueService& queue) {
    if (!queue.file) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(queue.file->parent_path() / "work", ec)) return false;
    return request_work_stop(queue.file->parent_path()).ok();
}

}  // namespace

Result<void> stop_queue_after_current(AppHandle& app) {
    QueueService* queue = queue_service(app);
    if (!queue) return fail(kNoQueueText);
    {
        auto slot = conversion_state(app).child.lock();
        // A damaged slot is not an error here: the request falls through to the queue file
        // instead.
        if (!slot.damaged() && slot->queue_active) {
            queue->stop_requested.store(true);
            told_workers(*queue);
            return {};
        }
    }
    // The outcome is kept, not returned at once: when no process runs the queue but workers were
    // told, the stop still counts as done.
    auto stopped = queue->store.request_stop();
    // Workers of the folder (queue_work) learn it through the folder.
    if (told_workers(*queue)) return {};
    return stopped;
}

}  // namespace mavrix
