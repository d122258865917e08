#include "queue/queue_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "convert/start_conversion.hpp"
#include "tools/conversion_state.hpp"

namespace mavrix {

namespace {

Json items_json(const std::vector<QueueItem>& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(to_json(item));
    return list;
}

}  // namespace

Json queue_answer(QueueService& queue) {
    Json answer = Json::object();
    answer["items"] = items_json(queue.store.items());
    auto notice = queue.store.take_notice();
    answer["notice"] = notice ? Json(*notice) : Json(nullptr);
    return answer;
}

void publish_queue_changes(AppHandle& app, QueueService& queue) {
    queue.store.on_change([&app](const std::vector<QueueItem>& items) {
        Json payload = Json::object();
        payload["items"] = items_json(items);
        app.emit(kEventQueueChanged, payload);
    });
}

Result<void> start_queue_run(const AppPtr& app, const StartConversion& start) {
    QueueService* queue = app->queue();
    if (!queue) return fail(kNoQueueText);
    {
        auto slot = app->state().child.lock();
        if (slot.damaged()) return fail(kLockFailureText);
        if (slot->queue_active) return {};
        if (slot->child || slot->job_active) return fail(kBusyText);
        if (!queue->store.first_waiting()) return fail(kNothingWaitingText);
        slot->queue_active = true;
    }
    queue->stop_requested.store(false);
    try {
        std::thread([app, queue, start] {
            QueueRunSummary summary = run_queue(app, *queue, start);
            {
                auto slot = app->state().child.lock();
                slot->queue_active = false;
            }
            app->emit(kEventQueueFinished, to_json(summary));
            app->notify(summary.all_converted() ? "Coda completata" : "Coda terminata", queue_summary_text(summary));
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "impossibile avviare il thread della coda: %s\n", e.what());
        std::abort();
    }
    return {};
}

void stop_queue_after_current(AppHandle& app) {
    if (QueueService* queue = app.queue()) queue->stop_requested.store(true);
}

}  // namespace mavrix
