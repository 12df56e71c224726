// The cloud sync worker: uploads the newest save text handed over, in the background, so the
// game never waits for the network.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "reseau/http.hpp"

namespace ferrowyn {

class SaveQueue;

// The main thread's end: the sending side of the queue and the shared upload status.
// Dropping it closes the queue; the worker then ends once it has nothing in hand.
struct CloudSync {
    std::shared_ptr<SaveQueue> queue;
    std::shared_ptr<std::atomic<bool>> online_flag;
    // Joined only by finish_cloud_sync once the worker has said it is done; otherwise left to
    // run (the destructor detaches it).
    std::thread worker;

    CloudSync() = default;
    CloudSync(CloudSync&&) = default;
    CloudSync& operator=(CloudSync&&) = default;
    ~CloudSync();
};

// Starts the worker thread; fails when the system cannot start a thread.
Result<CloudSync> start_cloud_sync(HttpAgent agent, std::string token, bool online);

// Closes the queue, dropping any text still waiting, and waits until `deadline` at most for
// the worker to finish the upload in hand. True once the worker thread has ended, its
// thread-local state (the TLS library's) included: only then may the process tear its
// libraries down.
bool finish_cloud_sync(CloudSync& sync, std::chrono::steady_clock::time_point deadline);

// Never waits; a text sent after the worker has ended is dropped.
void send_save(const CloudSync& sync, std::string text);

bool online_flag(const CloudSync& sync);

}  // namespace ferrowyn
