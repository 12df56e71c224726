#pragma once
// A fixed set of threads with bounded queues: blocking work (password hashing, database
// statements) runs here, never on the I/O threads, and overload is refused instead of queued
// without end. Each lane has a queue of its own; a free thread always takes from the first
// lane that has work, so cheap floods in a later lane cannot starve the first one.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowyn::server {

class WorkerPool {
  public:
    WorkerPool(std::size_t threads, std::size_t queue_limit) : WorkerPool(threads, std::vector{queue_limit}) {}
    // One lane per limit, the first served first.
    WorkerPool(std::size_t threads, std::vector<std::size_t> lane_limits);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task in `lane`; false (and the task dropped) when that lane's limit of tasks
    // already wait or the pool is stopping.
    bool try_post(std::function<void()> task, std::size_t lane = 0);
    // Runs what is queued, then joins the threads. Idempotent.
    void stop();

    // Tasks waiting in every lane, and tasks refused since the start (for the metrics).
    std::size_t queued();
    std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

  private:
    struct Lane {
        std::size_t limit;
        std::deque<std::function<void()>> queue;
    };
    void run();
    bool idle() const;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Lane> lanes_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> refused_{0};
    std::vector<std::thread> threads_;
};

}  // namespace ferrowyn::server
