#pragma once

namespace ferrowyn::server {

// Lifts the soft limit of open files to the hard one: each idle keep-alive connection holds a
// descriptor, and the usual soft limit of 1024 would cap the server below its design.
void raise_open_file_limit();

} // namespace ferrowyn::server
