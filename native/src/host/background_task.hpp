#pragma once
// A piece of work run on a thread of its own while the caller does something else; get()
// waits for it. When no thread can be started the work runs inside get() instead, so the
// outcome is the same, only later.
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace mavrix {

template <class T>
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<T()> work) : work_(std::move(work)) {
        try {
            thread_ = std::thread([this] { result_.emplace(work_()); });
        } catch (const std::system_error&) {
            // Run later, in get().
        }
    }
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask() {
        if (thread_.joinable()) thread_.join();
    }

    // The work's result; waits for it the first time.
    T& get() {
        if (thread_.joinable()) thread_.join();
        if (!result_) result_.emplace(work_());
        return *result_;
    }

private:
    std::function<T()> work_;
    std::optional<T> result_;
    std::thread thread_;
};

}  // namespace mavrix
