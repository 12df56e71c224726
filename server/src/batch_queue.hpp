#pragma once
// The queue in front of a store's writer threads: callers add jobs, each writer takes all that
// wait (up to a bound) as one batch, to be committed in one transaction.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace ferrowyn::server {

template <class Job>
class BatchQueue {
  public:
    // False, and the job not taken, when the queue is closed or `limit` jobs wait already.
    bool push(Job job, std::size_t limit) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || jobs_.size() >= limit) {
                return false;
            }
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
        return true;
    }

    // Waits for jobs and moves up to `limit` of them into the empty `batch`; false once the
    // queue is closed and empty.
    bool take(std::vector<Job>& batch, std::size_t limit) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        while (!jobs_.empty() && batch.size() < limit) {
            batch.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        return !batch.empty();
    }

    // Refuses new jobs; the writers still take the ones waiting.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

}  // namespace ferrowyn::server
