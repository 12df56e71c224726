/*
 * Reads and raises the process's open-file limit with getrlimit and setrlimit, and asks glibc's
 * malloc_trim to hand free heap back.
 */
#include "limits.hpp"

#include <malloc.h>
#include <sys/resource.h>

namespace ferrowyn::server {

std::size_t raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // When the limit cannot be read, the usual soft limit of 1024 is assumed.
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        const auto before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            // On failure the old soft limit stays, so the value returned is the one still in
            // force.
            limit.rlim_cur = before;
        }
    }
    // An unlimited limit is reported as 2^20 (1048576), so callers always get a finite count.
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20
                                           : static_cast<std::size_t>(limit.rlim_cur);
}

void release_free_memory() {
    malloc_trim(0);
}

}  // namespace ferrowyn::server
