#pragma once
// A recording application handle for tests: events are kept in order, the search
// roots are whatever the test says.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "tools/conversion_state.hpp"

namespace mavrix::test {

struct RecordedEvent {
    std::string name;
    Json payload;
};

class FakeApp final : public AppHandle {
public:
    // With no arguments the app has no resource folder and the test binary's folder
    // (where the build stages the tools) as the executable folder.
    FakeApp() : exe_dir_(running_executable_dir()) {}
    FakeApp(std::optional<std::filesystem::path> resource_dir, std::optional<std::filesystem::path> exe_dir)
        : resource_dir_(std::move(resource_dir)), exe_dir_(std::move(exe_dir)) {}

    void emit(const std::string& event, const Json& payload) override;
    std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
    std::optional<std::filesystem::path> executable_dir() const override { return exe_dir_; }
    ConversionState& state() override { return state_; }

    std::vector<RecordedEvent> events() const;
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
};

}  // namespace mavrix::test
