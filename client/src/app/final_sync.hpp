// The shut-down's cloud line: " Synchronisation avec le cloud... " and, on the same line, where
// the final game really is.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace ferrowyn {

// Where the final game is, given whether the upload was accepted and whether the local file
// was written. Never claims a copy that the disk refused.
std::string final_sync_outcome(bool uploaded, bool saved_locally);

// Prints the line's start, runs `upload`, then prints the outcome. Fails, without uploading,
// when `out` could not be flushed before the upload.
Status final_sync(std::FILE* out, bool saved_locally, const std::function<Status()>& upload);

}  // namespace ferrowyn
