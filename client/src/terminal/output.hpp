// The byte stream the play screen is written to: the terminal in the game, memory in tests
// and benchmarks, which read back the exact bytes of a frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ferrowyn {

class Output {
  public:
    virtual ~Output() = default;
    // Queues bytes; they may stay in a buffer until flush.
    virtual Status write(std::string_view bytes) = 0;
    // Sends everything queued so far to its destination.
    virtual Status flush() = 0;
};

class MemoryOutput final : public Output {
  public:
    Status write(std::string_view data) override {
        bytes.append(data);
        return {};
    }
    Status flush() override {
        ++flushes;
        return {};
    }

    std::string bytes;
    std::size_t flushes = 0;
};

}  // namespace ferrowyn
