// Short names for the key presses the play-mode tests expect.
#pragma once

#include "terminal/key_decoder.hpp"

namespace ferrowyn::test {

inline KeyPress ch(char32_t c, bool control = false) {
    return {Key::character(c), control};
}
inline KeyPress key(KeyCode code, bool control = false) {
    return {Key::of(code), control};
}

}  // namespace ferrowyn::test
