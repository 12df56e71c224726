#include "reseau/cloud_sync.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "reseau/api.hpp"
#include "terminal/format.hpp"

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

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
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
};

CloudSync::~CloudSync() {
    if (queue) queue->close();
}

CloudSync start_cloud_sync(HttpAgent agent, std::string token, bool online) {
    CloudSync sync;
    sync.queue = std::make_shared<SaveQueue>();
    sync.online_flag = std::make_shared<std::atomic<bool>>(online);
    try {
        std::thread([queue = sync.queue, flag = sync.online_flag, agent = std::move(agent),
                     token = std::move(token)] {
            // No retry and no back-off: the next attempt is the next text the game sends.
            while (std::optional<std::string> text = queue->take_newest()) {
                flag->store(upload_save(agent, token, *text), std::memory_order_relaxed);
            }
        }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::exit(1);
    }
    return sync;
}

void send_save(const CloudSync& sync, std::string text) {
    if (sync.queue) sync.queue->push(std::move(text));
}

bool online_flag(const CloudSync& sync) {
    return sync.online_flag && sync.online_flag->load(std::memory_order_relaxed);
}

bool final_sync(const HttpAgent& agent, std::string_view token, std::string_view save, std::FILE* out) {
    std::fputs(" Synchronisation avec le cloud... ", out);
    if (std::fflush(out) != 0) return false;
    const bool accepted = upload_save(agent, token, save);
    const std::string outcome =
        accepted ? styled("✔ sauvegardé sur ton compte", Color::green)
                 : styled("hors-ligne : sauvegardé sur ce PC, envoi au prochain lancement", Color::yellow);
    std::fprintf(out, "%s\n", outcome.c_str());
    std::fflush(out);
    return true;
}

}  // namespace ferrowyn

