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

#include "host/forwarding_app.hpp"
#include "host/events.hpp"
#include "convert/running/conversion_state.hpp"

namespace mavrix {

// The handle one item's conversion runs with: its events reach the application tagged with the
// item's position, and the runner learns from it how the item ended. One at a time, an item's
// end is no news of its own (the run's end tells the user); side by side, each item's notice
// stands on its own, tagged with the item, rather than replacing another's.
class ItemApp final : public ForwardingApp {
public:
    // Without a lane state the item converts with the application's own.
    ItemApp(AppPtr app, std::size_t index, std::string id, ConversionState* lane, bool tells_end = false)
        : ForwardingApp(std::move(app)), index_(index), id_(std::move(id)), lane_(lane), tells_end_(tells_end) {}

    void emit(const std::string& event, const Json& payload, const EventTags& tags = {}) override {
        EventTags tagged = tags;
        tagged.item_index = index_;
        tagged.item_id = id_;
        ForwardingApp::emit(event, payload, tagged);
        if (event == kEventProgress && payload.is_object() && payload.contains("percent") && payload["percent"].is_number())
            percent_.store(payload["percent"].get<double>());
        std::lock_guard<std::mutex> lock(mutex_);
        if (event == kEventLog && payload.is_string() && !outcome_) {
            recent_log_.push_back(payload.get<std::string>());
            if (recent_log_.size() > kKeptLogLines) recent_log_.pop_front();
        }
        if (event != kEventDone && event != kEventError) return;
        if (outcome_) return;
        outcome_ = Outcome{event == kEventDone, payload.is_string() ? payload.get<std::string>() : std::string(),
                           tags.cancelled};
        ended_.notify_all();
    }
    void* find_service(const std::type_info& type) override {
        if (lane_ && type == typeid(ConversionState)) return lane_;
        return ForwardingApp::find_service(type);
    }
    void notify(const std::string& title, const std::string& body) override {
        if (!tells_end_) return;
        EventTags tags;
        tags.item_index = index_;
        tags.item_id = id_;
        ForwardingApp::notify_tagged(title, body, tags);
    }

    struct Outcome {
        bool done;
        std::string text;
        bool cancelled = false;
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
    std::size_t index_;
    std::string id_;
    ConversionState* lane_;
    bool tells_end_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<Outcome> outcome_;
    std::atomic<double> percent_{-1};
    static constexpr std::size_t kKeptLogLines = 64;
    std::deque<std::string> recent_log_;
};

}  // namespace mavrix
