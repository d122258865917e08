#pragma once
// A recording application handle for tests: events are kept in order, the search
// roots are whatever the test says.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "queue/queue_runner.hpp"
#include "convert/running/conversion_state.hpp"

namespace mavrix::test {

struct RecordedEvent {
    std::string name;
    Json payload;
    std::optional<std::size_t> item;  // the queue item an event belongs to
    std::optional<std::uint64_t> job_id;
    std::optional<std::string> item_id;
    bool cancelled = false;  // the error event of a cancelled job
};

struct Notification {
    std::string title;
    std::string body;
    std::optional<std::string> item_id;  // the queue item it tells of
};

class FakeApp final : public AppHandle {
public:
    // With no arguments the app has no resource folder and the test binary's folder
    // (where the build stages the tools) as the executable folder.
    FakeApp() : exe_dir_(running_executable_dir()) {}
    FakeApp(std::optional<std::filesystem::path> resource_dir, std::optional<std::filesystem::path> exe_dir)
        : resource_dir_(std::move(resource_dir)), exe_dir_(std::move(exe_dir)) {}

    void emit(const std::string& event, const Json& payload, const EventTags& tags = {}) override;
    void notify(const std::string& title, const std::string& body) override;
    void notify_tagged(const std::string& title, const std::string& body, const EventTags& tags) override;
    // Records the folder instead of showing it.
    Result<void> open_folder(const std::filesystem::path& folder) override;
    std::vector<std::filesystem::path> opened_folders() const;
    QueueService* queue() { return queue_.get(); }
    void* find_service(const std::type_info& type) override {
        if (type == typeid(ConversionState)) return &state_;
        if (type == typeid(QueueService)) return queue_.get();
        return nullptr;
    }
    // Gives the app a queue (kept in the file when one is named).
    QueueService& use_queue(std::optional<std::filesystem::path> file = std::nullopt);
    std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
    std::optional<std::filesystem::path> executable_dir() const override { return exe_dir_; }
    ConversionState& state() { return state_; }

    std::vector<RecordedEvent> events() const;
    std::vector<Notification> notifications() const;
    std::vector<RecordedEvent> events_named(const std::string& name) const;
    // Waits until an event with one of the names arrives (or the timeout passes).
    bool wait_for_any(const std::vector<std::string>& names,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
    // Waits for "conversion://done" or "conversion://error".
    bool wait_for_final(std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;

private:
    std::optional<std::filesystem::path> resource_dir_;
    std::optional<std::filesystem::path> exe_dir_;
    ConversionState state_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<Notification> notifications_;
    std::vector<std::filesystem::path> opened_folders_;
    std::unique_ptr<QueueService> queue_;
};

}  // namespace mavrix::test
