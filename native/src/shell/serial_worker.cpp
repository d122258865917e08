#include "shell/serial_worker.hpp"

namespace mavrix::shell {

SerialWorker::SerialWorker() : thread_([queue = queue_] { loop(queue); }) {}

SerialWorker::~SerialWorker() { shutdown(); }

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        if (queue_->stopping) return;
        queue_->tasks.push_back(std::move(task));
    }
    queue_->wake.notify_one();
}

void SerialWorker::shutdown() { stop(true); }

void SerialWorker::abandon() { stop(false); }

void SerialWorker::stop(bool wait) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->stopping = true;
        dropped.swap(queue_->tasks);
    }
    queue_->wake.notify_one();
    if (thread_.joinable()) {
        // From a task, or when told not to wait: the loop ends when the running task returns.
        if (!wait || thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    // The dropped tasks are destroyed here, outside the lock.
}

void SerialWorker::loop(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            if (queue->stopping) return;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        task();
    }
}

}  // namespace mavrix::shell
