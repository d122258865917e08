#pragma once
// The application handle of one queue item's conversion, shared by the queue's runner and its workers.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "host/events.hpp"
#include "tools/conversion_state.hpp"

namespace mavrix {

// The handle one item's conversion runs with: its events and its notice of the end reach the
// application tagged with the item, and the runner learns from it how the item ended.
class ItemApp final : public AppHandle {
public:
    // Without a lane state the item converts with the application's own.
    ItemApp(AppPtr app, std::size_t index, std::string id, ConversionState* lane)
        : app_(std::move(app)), index_(index), id_(std::move(id)), lane_(lane) {}

    void emit(const std::string& event, const Json& payload) override { emit_tagged(event, payload, {}); }
    void notify(const std::string& title, const std::string& body) override {
        EventTags tags;
        tags.item_index = index_;
        tags.item_id = id_;
        app_->notify_tagged(title, body, tags);
    }
    void emit_tagged(const std::string& event, const Json& payload, const EventTags& tags) override {
        EventTags tagged = tags;
        tagged.item_index = index_;
        tagged.item_id = id_;
        app_->emit_tagged(event, payload, tagged);
        if (event == kEventProgress && payload.is_object() && payload.contains("percent") && payload["percent"].is_number())
            percent_.store(payload["percent"].get<double>());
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
    ConversionState& state() override { return lane_ ? *lane_ : app_->state(); }

    struct Outcome {
        bool done;
        std::string text;
    };
    // The last percentage the item's job reported (-1 before the first).
    double percent() const { return percent_.load(); }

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
    ConversionState* lane_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<Outcome> outcome_;
    std::atomic<double> percent_{-1};
    static constexpr std::size_t kKeptLogLines = 64;
    std::deque<std::string> recent_log_;
};

}  // namespace mavrix
