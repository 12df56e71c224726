// The cloud sync worker: uploads the newest save text handed over, in the background, so the
// game never waits for the network; and the one synchronous upload made at exit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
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

// Starts the worker thread. If the thread cannot be started the program stops
// with "failed to spawn thread" and the system's reason.
CloudSync start_cloud_sync(HttpAgent agent, std::string token, bool online);

// Closes the queue, dropping any text still waiting, and waits until `deadline` at most for
// the worker to finish the upload in hand. True once the worker thread has ended, its
// thread-local state (the TLS library's) included: only then may the process tear its
// libraries down.
bool finish_cloud_sync(CloudSync& sync, std::chrono::steady_clock::time_point deadline);

// Never waits; a text sent after the worker has ended is dropped.
void send_save(const CloudSync& sync, std::string text);

bool online_flag(const CloudSync& sync);

// The end of the shut-down's sync line: where the final game really is, given whether the
// upload was accepted and whether the local file was written. Never claims a copy that the
// disk refused.
std::string final_sync_outcome(bool uploaded, bool saved_locally);

// " Synchronisation avec le cloud... " then the outcome on the same line. Fails, without
// uploading, when `out` could not be flushed before the upload.
Status final_sync(const HttpAgent& agent, std::string_view token, std::string_view save, bool saved_locally = true,
                  std::FILE* out = stdout);

}  // namespace ferrowyn
