#pragma once
// The registry of open connections: caps in total and per client address, the choice of whom
// to close when full, and the stop that walks them all.
//
// When a new connection would pass a cap, the connection idle for longest (waiting for its
// next request, or still in its handshake) gives way: of the same address when that address is
// full, of any address when the server is. A connection is refused only when every connection
// it would compete with is busy answering. Holding many idle connections therefore buys a
// client nothing but its own connections closed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrowyn::server {

class Connections {
  public:
    struct Stoppable {
        virtual ~Stoppable() = default;
        // Closes the connection once it is not answering a request (at once when idle).
        virtual void stop() = 0;
    };

    struct Limits {
        std::size_t total = 10000;
        // Per address; addresses not capped (trusted proxies) count only in the total.
        std::size_t per_address = 100;
    };

    Connections() = default;
    explicit Connections(Limits limits) : limits_(limits) {}

    // Registers a new connection, idle, making room as above; false when it must be refused.
    bool add(Stoppable* key, std::weak_ptr<Stoppable> connection, const std::string& address, bool capped = true);
    // Forgets a connection (its destructor); unknown keys are ignored.
    void remove(Stoppable* key);
    // A connection waits for a request (idle) or answers one.
    void set_idle(Stoppable* key, bool idle);
    // Stops the connection idle for longest (when descriptors run out); false when none is idle.
    bool stop_oldest_idle();

    bool stopping() const { return stopping_.load(); }
    std::size_t size() const;
    // Asks every connection to finish; `drained` runs once none is left.
    void stop_all(std::function<void()> drained);

  private:
    struct Entry {
        std::weak_ptr<Stoppable> connection;
        std::string address;
        bool capped = true;
        // False once the connection was told to give way: it no longer counts.
        bool counted = true;
        bool idle = true;
        std::uint64_t idle_since = 0;
    };
    struct Address {
        std::size_t count = 0;
        std::map<std::uint64_t, Stoppable*> idle;
    };

    // Takes the entry out of the counts; returns the connection to stop.
    std::shared_ptr<Stoppable> give_way(Stoppable* key);
    void mark_idle(Stoppable* key, Entry& entry);
    void unmark_idle(Entry& entry);

    Limits limits_;
    mutable std::mutex mutex_;
    std::atomic<bool> stopping_{false};
    std::unordered_map<Stoppable*, Entry> live_;
    std::unordered_map<std::string, Address> addresses_;
    std::map<std::uint64_t, Stoppable*> idle_;
    std::size_t counted_ = 0;
    std::uint64_t clock_ = 0;
    // The most connections open since memory was last handed back to the system.
    std::size_t peak_ = 0;
    std::function<void()> on_drained_;
};

}  // namespace ferrowyn::server
