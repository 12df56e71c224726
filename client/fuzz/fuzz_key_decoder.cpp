// Any bytes, cut into reads at any places and arriving at any times, decode without a crash,
// and the decoder never keeps more than a bounded tail waiting.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ferrowyn::KeyDecoder decoder;
    std::vector<ferrowyn::InputEvent> events;
    ferrowyn::Instant now{};
    std::size_t at = 0;
    // Each read: one control byte gives its length (1 to 16) and the time since the last one.
    while (at < size) {
        const std::uint8_t control = data[at++];
        const std::size_t length = std::min<std::size_t>(1 + (control & 0x0F), size - at);
        now += std::chrono::milliseconds((control >> 4) * 10);
        decoder.expire(now, events);
        decoder.feed(std::string_view(reinterpret_cast<const char*>(data + at), length), now, events);
        at += length;
    }
    now += std::chrono::seconds(5);
    decoder.expire(now, events);
    if (decoder.deadline().has_value() && *decoder.deadline() < now) __builtin_trap();
    return 0;
}
