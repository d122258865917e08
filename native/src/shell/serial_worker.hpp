#pragma once
// One background thread that runs posted tasks one at a time, in the order they were
// posted. The shell runs the start-up warm-up and every page command on it, so the window
// keeps painting while ffmpeg or ffprobe runs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mavrix::shell {

class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();  // same as shutdown(), unless abandoned
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a task; ignored after shutdown or abandon.
    void post(std::function<void()> task);

    // Drops the tasks not yet started, waits for the running one and ends the thread.
    void shutdown();

    // Drops the tasks not yet started and returns at once: the running task finishes on its
    // own (or ends with the process), and the worker may be destroyed meanwhile.
    void abandon();

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void loop(const std::shared_ptr<Queue>& queue);
    void stop(bool wait);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::thread thread_;
};

}  // namespace mavrix::shell
