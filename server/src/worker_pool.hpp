#pragma once
// A fixed set of threads with a bounded queue: blocking work (password hashing, database
// statements) runs here, never on the I/O threads, and overload is refused instead of queued
// without end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowyn::server {

class WorkerPool {
public:
    WorkerPool(std::size_t threads, std::size_t queue_limit);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task; false (and the task dropped) when `queue_limit` tasks already wait
    // or the pool is stopping.
    bool try_post(std::function<void()> task);
    // Runs what is queued, then joins the threads. Idempotent.
    void stop();

private:
    void run();

    std::size_t queue_limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace ferrowyn::server
