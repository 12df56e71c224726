// The cloud sync worker: uploads the newest save text handed over, in the background, so the
// game never waits for the network; and the one synchronous upload made at exit.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "reseau/http.hpp"

namespace ferrowyn {

class SaveQueue;

// The main thread's end: the sending side of the queue and the shared upload status.
// Dropping it closes the queue; the worker then ends once it has nothing in hand.
struct CloudSync {
    std::shared_ptr<SaveQueue> queue;
    std::shared_ptr<std::atomic<bool>> online_flag;

    CloudSync() = default;
    CloudSync(CloudSync&&) = default;
    CloudSync& operator=(CloudSync&&) = default;
    ~CloudSync();
};

// Starts the worker thread, never joined. If the thread cannot be started the program stops
// with "failed to spawn thread" and the system's reason.
CloudSync start_cloud_sync(HttpAgent agent, std::string token, bool online);

// Never waits; a text sent after the worker has ended is dropped.
void send_save(const CloudSync& sync, std::string text);

bool online_flag(const CloudSync& sync);

// " Synchronisation avec le cloud... " then the outcome on the same line. Returns false when
// `out` could not be flushed before the upload (nothing is uploaded then).
bool final_sync(const HttpAgent& agent, std::string_view token, std::string_view save, std::FILE* out = stdout);

}  // namespace ferrowyn
