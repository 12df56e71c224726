// Turns the key records of the Windows console (press or release, virtual-key code, UTF-16
// unit, modifier state) into input events. Pure, so it is tested on every platform; the
// console itself is read in terminal_windows.cpp.
#pragma once

#include <cstdint>
#include <optional>

#include "terminal/key_decoder.hpp"

namespace ferrowyn {

struct ConsoleKeyRecord {
    bool key_down = true;
    std::uint16_t virtual_key = 0;
    char16_t unit = 0;  // the UTF-16 unit typed, 0 for keys without a character
    bool control = false;
    bool shift = false;
};

// Virtual-key codes the mapping needs (the values of the Windows headers).
namespace vk {
inline constexpr std::uint16_t back = 0x08, tab = 0x09, enter = 0x0D, shift = 0x10, control = 0x11, alt = 0x12,
                               escape = 0x1B, left = 0x25, up = 0x26, right = 0x27, down = 0x28;
}  // namespace vk

class ConsoleKeyReader {
  public:
    // The event of one record, or none: modifier keys alone, and the first half of a
    // character outside the Basic Multilingual Plane (it arrives in two records).
    std::optional<InputEvent> read(const ConsoleKeyRecord& record);

  private:
    char16_t high_surrogate_ = 0;
};

}  // namespace ferrowyn
