/*
 * Keeps the caps' counts under one mutex and calls stop() only after releasing it. live_ holds
 * every registered connection; counted_ and addresses_ count only the ones not yet told to give
 * way. idle_, and each address's idle map, order idle connections by a ticket from clock_, so
 * begin() is the one idle for longest. give_way drops a connection from the counts at once, so
 * room is made before it actually closes and its remove arrives.
 */
#include "connections.hpp"

#include "limits.hpp"

namespace ferrowyn::server {

// The per-address cap is checked first, then the total, with at most one victim each. A victim
// from the address also lowers counted_. Example: the address has 100 counted of a cap of 100, one
// of them idle; that one gives way, the counts drop, and the total check may then need no second
// victim.
bool Connections::add(Stoppable* key, std::weak_ptr<Stoppable> connection, const std::string& address, bool capped) {
    std::vector<std::shared_ptr<Stoppable>> victims;
    bool admitted = true;
    {
        std::lock_guard lock(mutex_);
        if (capped) {
            const auto mine = addresses_.find(address);
            if (mine != addresses_.end() && mine->second.count >= limits_.per_address) {
                if (mine->second.idle.empty()) {
                    admitted = false;
                } else {
                    victims.push_back(give_way(mine->second.idle.begin()->second));
                }
            }
        }
        if (admitted && counted_ >= limits_.total) {
            if (idle_.empty()) {
                admitted = false;
            } else {
                victims.push_back(give_way(idle_.begin()->second));
            }
        }
        if (admitted) {
            auto& entry = live_[key];
            entry.connection = std::move(connection);
            entry.address = address;
            entry.capped = capped;
            ++counted_;
            if (capped) {
                ++addresses_[address].count;
            }
            // A new connection starts idle, so one still in its handshake can be displaced like
            // one waiting for a request.
            mark_idle(key, entry);
            peak_ = std::max(peak_, live_.size());
        }
    }
    for (auto& victim : victims) {
        if (victim) {
            victim->stop();
        }
    }
    return admitted;
}

void Connections::remove(Stoppable* key) {
    std::function<void()> drained;
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = live_.find(key);
        if (found == live_.end()) {
            return;
        }
        // An entry that already gave way left the counts then; taking it out again would decrement
        // them twice.
        if (found->second.counted) {
            give_way(key);
        }
        live_.erase(found);
        if (stopping_ && live_.empty()) {
            drained = std::move(on_drained_);
            on_drained_ = nullptr;
        }
        // After a crowd leaves, its buffers are free but kept by the allocator: hand them back.
        if (peak_ >= 1024 && live_.size() < peak_ / 4) {
            trim = true;
            peak_ = live_.size();
        }
    }
    if (trim) {
        release_free_memory();
    }
    if (drained) {
        drained();
    }
}

void Connections::set_idle(Stoppable* key, bool idle) {
    std::lock_guard lock(mutex_);
    const auto found = live_.find(key);
    // Entries that gave way stay out of the idle maps for good; a call that repeats the current
    // state does nothing.
    if (found == live_.end() || !found->second.counted || found->second.idle == idle) {
        return;
    }
    if (idle) {
        mark_idle(key, found->second);
    } else {
        unmark_idle(found->second);
    }
}

bool Connections::stop_oldest_idle() {
    std::shared_ptr<Stoppable> victim;
    {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) {
            return false;
        }
        victim = give_way(idle_.begin()->second);
    }
    if (victim) {
        victim->stop();
    }
    return true;
}

std::size_t Connections::size() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

// With nothing registered, `drained` runs at once, under the lock; otherwise it waits in
// on_drained_ for the last remove. Connections whose weak_ptr already expired are not stopped.
void Connections::stop_all(std::function<void()> drained) {
    std::vector<std::shared_ptr<Stoppable>> alive;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [key, entry] : live_) {
            if (auto strong = entry.connection.lock()) {
                alive.push_back(std::move(strong));
            }
        }
        if (live_.empty()) {
            drained();
            return;
        }
        on_drained_ = std::move(drained);
    }
    for (auto& connection : alive) {
        connection->stop();
    }
}

// live_.at throws for an unknown key; the callers pass only keys they found in live_ or in an idle
// map.
std::shared_ptr<Connections::Stoppable> Connections::give_way(Stoppable* key) {
    auto& entry = live_.at(key);
    unmark_idle(entry);
    entry.counted = false;
    --counted_;
    if (entry.capped) {
        const auto address = addresses_.find(entry.address);
        if (--address->second.count == 0) {
            addresses_.erase(address);
        }
    }
    return entry.connection.lock();
}

void Connections::mark_idle(Stoppable* key, Entry& entry) {
    entry.idle = true;
    // clock_ only grows, so each idle stretch gets a unique ticket and the maps' order is age
    // order.
    entry.idle_since = ++clock_;
    idle_.emplace(entry.idle_since, key);
    if (entry.capped) {
        addresses_[entry.address].idle.emplace(entry.idle_since, key);
    }
}

void Connections::unmark_idle(Entry& entry) {
    if (!entry.idle) {
        return;
    }
    entry.idle = false;
    idle_.erase(entry.idle_since);
    if (entry.capped) {
        if (const auto address = addresses_.find(entry.address); address != addresses_.end()) {
            address->second.idle.erase(entry.idle_since);
        }
    }
}

}  // namespace ferrowyn::server
