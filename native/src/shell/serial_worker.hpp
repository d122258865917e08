#pragma once
// One background thread that runs posted tasks one at a time, in the order they were
// posted. The shell runs the start-up warm-up and every page command on it, so the window
// keeps painting while ffmpeg or ffprobe runs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mavrix::shell {

class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();  // same as shutdown()
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a task; ignored after shutdown.
    void post(std::function<void()> task);

    // Drops the tasks not yet started, waits for the running one and ends the thread.
    void shutdown();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mavrix::shell
