#include "queue/queue_runner.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "convert/job.hpp"
#include "convert/pass_runner.hpp"
#include "host/events.hpp"
#include "queue/failure_reason.hpp"
#include "tools/conversion_state.hpp"

namespace mavrix {

namespace {

// The handle one item's conversion runs with: its events reach the application tagged with the
// item's position, and the runner learns from it how the item ended. It tells the user nothing
// by itself: the run's end does.
class ItemApp final : public AppHandle {
public:
    ItemApp(AppPtr app, std::size_t index, std::string id) : app_(std::move(app)), index_(index), id_(std::move(id)) {}

    void emit(const std::string& event, const Json& payload) override { emit_tagged(event, payload, {}); }
    void emit_tagged(const std::string& event, const Json& payload, const EventTags& tags) override {
        EventTags tagged = tags;
        tagged.item_index = index_;
        tagged.item_id = id_;
        app_->emit_tagged(event, payload, tagged);
        std::lock_guard<std::mutex> lock(mutex_);
        if (event == kEventLog && payload.is_string() && !outcome_) {
            recent_log_.push_back(payload.get<std::string>());
            if (recent_log_.size() > kKeptLogLines) recent_log_.pop_front();
        }
        if (event != kEventDone && event != kEventError) return;
        if (outcome_) return;
        outcome_ = Outcome{event == kEventDone, payload.is_string() ? payload.get<std::string>() : std::string()};
        ended_.notify_all();
    }
    std::optional<std::filesystem::path> resource_dir() const override { return app_->resource_dir(); }
    std::optional<std::filesystem::path> executable_dir() const override { return app_->executable_dir(); }
    ConversionState& state() override { return app_->state(); }

    struct Outcome {
        bool done;
        std::string text;
    };
    // The last lines of the item's log, before its end.
    std::vector<std::string> recent_log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {recent_log_.begin(), recent_log_.end()};
    }
    Outcome wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_.wait(lock, [&] { return outcome_.has_value(); });
        return *outcome_;
    }

private:
    AppPtr app_;
    std::size_t index_;
    std::string id_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<Outcome> outcome_;
    static constexpr std::size_t kKeptLogLines = 64;
    std::deque<std::string> recent_log_;
};

std::size_t index_of(QueueStore& store, const std::string& id) {
    auto items = store.items();
    const std::size_t at = position_of(items, id);
    return at == items.size() ? 0 : at;
}

// A queue change that could not be saved is told once per item, in the log.
void report_unsaved(const AppPtr& app, const Result<void>& saved) {
    if (!saved) app->emit(kEventLog, Json(saved.error()));
}

}  // namespace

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

QueueRunSummary run_queue(const AppPtr& app, QueueService& queue, const StartConversion& start) {
    QueueRunSummary summary;
    QueueStore& store = queue.store;
    while (true) {
        // A stop asked here or through the file ends the run with items still waiting.
        if (queue.stop_requested.load()) {
            summary.stopped = store.first_waiting().has_value();
            break;
        }
        auto next = store.take_next();
        if (next.stop) {
            summary.stopped = store.first_waiting().has_value();
            break;
        }
        if (!next.item) break;
        const auto& item = next.item;
        auto item_app = std::make_shared<ItemApp>(app, index_of(store, item->id), item->id);
        ItemApp::Outcome outcome;
        if (auto started = start(item_app, item->request); started) {
            outcome = item_app->wait();
        } else {
            // A refused start still ends the item with one final event, like a failed job.
            item_app->emit(kEventError, Json(started.error()));
            outcome = {false, started.error()};
        }
        if (outcome.done) {
            ++summary.converted;
            report_unsaved(app, store.set_state(item->id, ItemState::Done));
        } else if (outcome.text == kCancelledText) {
            ++summary.cancelled;
            report_unsaved(app, store.set_state(item->id, ItemState::Cancelled, outcome.text));
        } else {
            ++summary.failed;
            // The row says ffmpeg's reason, not only its exit status.
            const auto log = item_app->recent_log();
            report_unsaved(app, store.set_state(item->id, ItemState::Error,
                                                item_failure_text(last_meaningful_line(log), outcome.text)));
        }
    }
    queue.stop_requested.store(false);
    return summary;
}

}  // namespace mavrix
