#include "reseau/cloud_sync.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "reseau/api.hpp"

namespace ferrowyn {

// An unbounded first-in first-out channel of texts with one sender and one receiver.
class SaveQueue {
  public:
    void push(std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            texts_.push_back(std::move(text));
        }
        ready_.notify_one();
    }

    // A text still waiting is dropped: the final upload at exit already carried the newest game.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            texts_.clear();
        }
        ready_.notify_all();
    }

    // Told by the worker once it holds nothing of the network layer any more.
    void mark_worker_done() {
        {
            std::lock_guard lock(mutex_);
            worker_done_ = true;
        }
        ready_.notify_all();
    }

    bool wait_worker_done(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return ready_.wait_until(lock, deadline, [&] { return worker_done_; });
    }

    // Waits for a text and returns the newest one waiting, dropping the older ones: only the
    // latest state of the game is worth uploading. None once closed and empty.
    std::optional<std::string> take_newest() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !texts_.empty() || closed_; });
        if (texts_.empty()) return std::nullopt;
        std::string newest = std::move(texts_.back());
        texts_.clear();
        return newest;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> texts_;
    bool closed_ = false;
    bool worker_done_ = false;
};

CloudSync::~CloudSync() {
    if (queue) queue->close();
    if (worker.joinable()) worker.detach();
}

Result<CloudSync> start_cloud_sync(HttpAgent agent, std::string token, bool online) {
    CloudSync sync;
    sync.queue = std::make_shared<SaveQueue>();
    sync.online_flag = std::make_shared<std::atomic<bool>>(online);
    try {
        struct Worker {
            HttpAgent agent;
            std::string token;
        };
        auto worker = std::make_unique<Worker>(Worker{std::move(agent), std::move(token)});
        sync.worker = std::thread([queue = sync.queue, flag = sync.online_flag, worker = std::move(worker)]() mutable {
            // No retry and no back-off: the next attempt is the next text the game sends.
            while (std::optional<std::string> text = queue->take_newest()) {
                flag->store(upload_save(worker->agent, worker->token, *text).ok(), std::memory_order_relaxed);
            }
            // Its copy of the agent goes before the main thread hears that the worker is done,
            // so the main thread's end never races a connection being torn down here.
            worker.reset();
            queue->mark_worker_done();
        });
    } catch (const std::system_error& error) {
        return IoError{0, error.what(), ErrorKind::other};
    }
    return sync;
}

bool finish_cloud_sync(CloudSync& sync, std::chrono::steady_clock::time_point deadline) {
    if (!sync.queue) return true;
    sync.queue->close();
    if (!sync.queue->wait_worker_done(deadline)) return false;
    // Done with the network: what is left of the thread is its exit, which the join waits for.
    if (sync.worker.joinable()) sync.worker.join();
    return true;
}

void send_save(const CloudSync& sync, std::string text) {
    if (sync.queue) sync.queue->push(std::move(text));
}

bool online_flag(const CloudSync& sync) {
    return sync.online_flag && sync.online_flag->load(std::memory_order_relaxed);
}

}  // namespace ferrowyn
