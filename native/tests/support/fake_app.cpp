/*
 * Stands in for the application: what the code under test sends out is appended to in-memory
 * lists, which tests read back or wait on. One mutex guards the three lists and the readers return
 * copies, so a test can walk a result while other threads keep emitting. Only emit signals the
 * condition variable, so waits react to events, not to notifications or opened folders.
 */
#include "support/fake_app.hpp"

#include <algorithm>

#include "host/events.hpp"
#include "queue/queue_commands.hpp"

namespace mavrix::test {

void FakeApp::emit(const std::string& event, const Json& payload, const EventTags& tags) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({event, payload, tags.item_index, tags.job_id, tags.item_id, tags.cancelled});
    changed_.notify_all();
}

void FakeApp::notify(const std::string& title, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back({title, body, std::nullopt});
}

void FakeApp::notify_tagged(const std::string& title, const std::string& body, const EventTags& tags) {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back({title, body, tags.item_id});
}

Result<void> FakeApp::open_folder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_folders_.push_back(folder);
    return {};
}

std::vector<std::filesystem::path> FakeApp::opened_folders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_folders_;
}

std::vector<Notification> FakeApp::notifications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
}

QueueService& FakeApp::use_queue(std::optional<std::filesystem::path> file) {
    // A second call destroys the earlier queue, so references to that one must not be used
    // afterwards.
    queue_ = std::make_unique<QueueService>(std::move(file));
    publish_queue_changes(*this, *queue_);
    return *queue_;
}

std::vector<RecordedEvent> FakeApp::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> FakeApp::events_named(const std::string& name) const {
    std::vector<RecordedEvent> out;
    // No lock is taken here, because events() locks the non-recursive mutex itself.
    for (auto& e : events())
        if (e.name == name) out.push_back(e);
    return out;
}

bool FakeApp::wait_for_any(const std::vector<std::string>& names, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs before the first sleep and searches the whole history, so an event
    // recorded before the call counts too.
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(events_.begin(), events_.end(), [&](const RecordedEvent& e) {
            return std::find(names.begin(), names.end(), e.name) != names.end();
        });
    });
}

bool FakeApp::wait_for_final(std::chrono::milliseconds timeout) const {
    return wait_for_any({kEventDone, kEventError}, timeout);
}

}  // namespace mavrix::test
