/*
 * Runs tasks posted from any thread on a fixed set of threads, with each lane holding a bounded
 * deque under one mutex. try_post appends to its lane and wakes one thread. run sleeps on `ready_`
 * until there is work or a stop, then pops the front of the first non-empty lane and runs it
 * outside the lock. stop only sets the flag and joins, so threads keep draining and return only
 * once every lane is empty.
 */
#include "worker_pool.hpp"

namespace ferrowyn::server {

WorkerPool::WorkerPool(std::size_t threads, std::vector<std::size_t> lane_limits) {
    for (const auto limit : lane_limits) {
        lanes_.push_back({limit, {}});
    }
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    stop();
}

bool WorkerPool::try_post(std::function<void()> task, std::size_t lane) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || lane >= lanes_.size() || lanes_[lane].queue.size() >= lanes_[lane].limit) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        lanes_[lane].queue.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::size_t WorkerPool::queued() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& lane : lanes_) {
        count += lane.queue.size();
    }
    return count;
}

bool WorkerPool::idle() const {
    for (const auto& lane : lanes_) {
        if (!lane.queue.empty()) {
            return false;
        }
    }
    return true;
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // With no lanes at all, idle() is always true, so threads sleep until stop and then
            // return.
            ready_.wait(lock, [this] { return stopping_ || !idle(); });
            if (idle()) {
                return;
            }
            for (auto& lane : lanes_) {
                if (!lane.queue.empty()) {
                    task = std::move(lane.queue.front());
                    lane.queue.pop_front();
                    break;
                }
            }
        }
        task();
    }
}

}  // namespace ferrowyn::server
