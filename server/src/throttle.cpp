/*
 * Keeps the log-in and registration limits in this process's memory. Failures are counted in three
 * maps: per (address, pseudo) pair, per address, and per pseudo. Past each burst, a failure pushes
 * blocked_until forward by a doubling delay. Registrations drain token buckets, one per address
 * and one overall. One mutex guards every map. bytes_ estimates their memory, charged when a key
 * is inserted and refunded when it is erased, and make_room prunes from it once past the bound.
 */
#include "throttle.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ferrowyn::server {
namespace {

// What one kept key costs besides its bytes: the node, the hash bucket, the value.
constexpr std::size_t ENTRY_OVERHEAD = 96;

std::int64_t whole_seconds(double wait) {
    // Any positive wait becomes at least 1 second and is rounded up, so 0.2 reports 1 rather than
    // 0, which ThrottleWait would read as no wait; 2.1 gives 3.
    return wait <= 0 ? 0 : std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(wait)));
}

std::string pair_key(const std::string& pseudo_key, const std::string& address) {
    // An address never holds this byte, so no two pairs share a key.
    return address + '\x1f' + pseudo_key;
}

}  // namespace

double failure_delay(int failures, int burst, const ThrottleLimits& limits) {
    if (failures < burst) {
        return 0;
    }
    // With burst 5, base 2 and max 900: failure 4 gives 0, 5 gives 2, 6 gives 4, 7 gives 8, and 15
    // would be 2048, capped to 900. Limiting to 30 doublings keeps ldexp's exponent bounded.
    const int doublings = std::min(failures - burst, 30);
    return std::min(limits.base_delay * std::ldexp(1.0, doublings), limits.max_delay);
}

int pair_burst(int pseudo_addresses, const ThrottleLimits& limits) {
    // The count passed in is the pseudo's number of distinct failing addresses; with the defaults,
    // 20 or more drops each pair's burst to 1.
    return pseudo_addresses >= limits.attacked_after_addresses ? limits.attacked_pair_burst : limits.pair_burst;
}

ThrottleWait MemoryThrottle::login_wait(const std::string& pseudo_key, const std::string& address, double now) {
    std::lock_guard lock(mutex_);
    double until = 0;
    if (const auto pair = pairs_.find(pair_key(pseudo_key, address)); pair != pairs_.end()) {
        until = pair->second.blocked_until;
    }
    if (const auto by_address = addresses_.find(address); by_address != addresses_.end()) {
        // The later of the pair's and the address's blocks decides. The per-pseudo count is never
        // consulted here, so a pseudo alone never blocks.
        until = std::max(until, by_address->second.blocked_until);
    }
    const auto seconds = whole_seconds(until - now);
    return {seconds, seconds > 0 ? ThrottleScope::login : ThrottleScope::none};
}

void MemoryThrottle::login_failed(const std::string& pseudo_key, const std::string& address, double now) {
    std::lock_guard lock(mutex_);
    if (bytes_ > limits_.memory_bytes) {
        // Pruning happens before the insertions below, so bytes_ may still exceed the bound by the
        // keys added in this call.
        make_room(now);
    }
    const auto key = pair_key(pseudo_key, address);
    const auto pair = pairs_.find(key);
    // Decided before fail() updates the pair: an address counts once more for the pseudo only when
    // its pair is unknown or stale. This keeps pseudos_ counting distinct addresses.
    const bool new_pair = pair == pairs_.end() || now - pair->second.last > limits_.forget_after;
    auto [pseudo, inserted] = pseudos_.try_emplace(pseudo_key);
    if (inserted) {
        charge(pseudo_key.size());
    }
    if (now - pseudo->second.last > limits_.forget_after) {
        pseudo->second = {};
    }
    if (new_pair) {
        ++pseudo->second.failures;
    }
    pseudo->second.last = now;
    // The pair's burst uses the count just raised, so the address that makes a pseudo count as
    // attacked already gets the smaller burst.
    fail(pairs_, key, pair_burst(pseudo->second.failures, limits_), now);
    fail(addresses_, address, limits_.address_burst, now);
}

void MemoryThrottle::login_succeeded(const std::string& pseudo_key, const std::string& address, double) {
    std::lock_guard lock(mutex_);
    const auto key = pair_key(pseudo_key, address);
    // Only this pair is forgotten; the address and pseudo counts stay. The refund mirrors charge.
    if (pairs_.erase(key) > 0) {
        bytes_ -= key.size() + ENTRY_OVERHEAD;
    }
}

void MemoryThrottle::fail(Map<Failures>& map, const std::string& key, int burst, double now) {
    auto [entry, inserted] = map.try_emplace(key);
    if (inserted) {
        charge(key.size());
    }
    Failures& failures = entry->second;
    // A stale count starts afresh; a new entry is already zero.
    if (failures.failures > 0 && now - failures.last > limits_.forget_after) {
        failures = {};
    }
    ++failures.failures;
    failures.last = now;
    // Within the burst the delay is 0 and blocked_until keeps its earlier value.
    if (const double delay = failure_delay(failures.failures, burst, limits_); delay > 0) {
        failures.blocked_until = now + delay;
    }
}

bool MemoryThrottle::take(Bucket& bucket, bool fresh, double capacity, double per_second, double now, double& wait) {
    if (fresh) {
        bucket = {capacity, now};
    }
    // Refills by elapsed time times rate, capped at capacity; max ignores a clock that went back.
    // Example: 10 per hour with 0.5 tokens left waits 0.5 / (10 / 3600) = 180 s.
    bucket.tokens = std::min(capacity, bucket.tokens + std::max(0.0, now - bucket.last) * per_second);
    bucket.last = now;
    // Nothing is taken here: the caller subtracts only once every bucket has passed, so a refusal
    // by the total leaves the address bucket untouched.
    if (bucket.tokens >= 1) {
        return true;
    }
    wait = (1 - bucket.tokens) / per_second;
    return false;
}

ThrottleWait MemoryThrottle::take_registration(const std::string& address, double now) {
    std::lock_guard lock(mutex_);
    if (bytes_ > limits_.memory_bytes) {
        make_room(now);
    }
    const int per_address = limits_.registrations_per_address_hour;
    const int in_total = limits_.registrations_per_minute;
    double wait = 0;
    Bucket* mine = nullptr;
    // A limit of 0 or less turns that check off.
    if (per_address > 0) {
        auto [entry, inserted] = registrations_.try_emplace(address);
        if (inserted) {
            charge(address.size());
        }
        mine = &entry->second;
        if (!take(*mine, inserted, per_address, per_address / 3600.0, now, wait)) {
            return {whole_seconds(wait), ThrottleScope::registration_address};
        }
    }
    if (in_total > 0) {
        // The overall bucket starts full at its first use.
        const bool fresh = !all_registrations_started_;
        all_registrations_started_ = true;
        if (!take(all_registrations_, fresh, in_total, in_total / 60.0, now, wait)) {
            return {whole_seconds(wait), ThrottleScope::registration_total};
        }
        all_registrations_.tokens -= 1;
    }
    if (mine) {
        mine->tokens -= 1;
    }
    return {};
}

std::size_t MemoryThrottle::bytes_used() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void MemoryThrottle::charge(std::size_t key_bytes) {
    bytes_ += key_bytes + ENTRY_OVERHEAD;
}

// Past the bound: first what no longer holds anyone back, then the oldest counts, down to
// three quarters of the bound so this does not run again at the next failure.
void MemoryThrottle::make_room(double now) {
    const auto drop = [this](auto& map, auto&& expendable) {
        for (auto entry = map.begin(); entry != map.end();) {
            if (expendable(entry->second)) {
                bytes_ -= entry->first.size() + ENTRY_OVERHEAD;
                entry = map.erase(entry);
            } else {
                ++entry;
            }
        }
    };
    // A pair or address entry goes once its block has passed and it has had no failure for 60
    // seconds.
    const auto spent = [&](const Failures& f) { return f.blocked_until <= now && now - f.last > 60.0; };
    drop(pairs_, spent);
    drop(addresses_, spent);
    drop(pseudos_, [&](const Failures& f) { return now - f.last > limits_.forget_after; });
    const double hour_tokens = limits_.registrations_per_address_hour;
    drop(registrations_,
         [&](const Bucket& b) { return b.tokens + (now - b.last) * hour_tokens / 3600.0 >= hour_tokens; });
    // Divides before multiplying, so the product cannot overflow.
    const std::size_t target = limits_.memory_bytes / 4 * 3;
    if (bytes_ <= target) {
        return;
    }
    std::vector<double> times;
    times.reserve(pairs_.size() + addresses_.size() + pseudos_.size() + registrations_.size());
    // all_registrations_ is no map entry and is never pruned.
    for (const auto* map : {&pairs_, &addresses_, &pseudos_}) {
        for (const auto& [key, value] : *map) {
            times.push_back(value.last);
        }
    }
    for (const auto& [key, value] : registrations_) {
        times.push_back(value.last);
    }
    if (times.empty()) {
        return;
    }
    // Keep the newest share that fits the target, assuming entries of about equal size.
    const auto keep = static_cast<std::size_t>(static_cast<double>(times.size()) * static_cast<double>(target) /
                                               static_cast<double>(bytes_));
    // Example: 1000 entries, a target of 48 MiB and 80 MiB used keep 600, so the cut sits at index
    // 400. nth_element puts the 401st oldest time there, and only strictly older entries go.
    const auto cut = times.begin() + static_cast<std::ptrdiff_t>(times.size() - std::min(keep, times.size()));
    std::nth_element(times.begin(), cut, times.end());
    // When keep is 0, cut is end, and now + 1 drops every entry.
    const double oldest_kept = cut == times.end() ? now + 1 : *cut;
    const auto old = [&](const auto& value) { return value.last < oldest_kept; };
    drop(pairs_, old);
    drop(addresses_, old);
    drop(pseudos_, old);
    drop(registrations_, old);
}

}  // namespace ferrowyn::server
