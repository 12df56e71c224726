#pragma once

#include <cstddef>

namespace ferrowyn::server {

// Lifts the soft limit of open files to the hard one: each idle keep-alive connection holds a
// descriptor, and the usual soft limit of 1024 would cap the server below its design.
// Returns the limit then in force.
std::size_t raise_open_file_limit();

// Hands memory the allocator keeps free back to the system (after many connections closed).
void release_free_memory();

}  // namespace ferrowyn::server
