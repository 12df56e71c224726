// Any reply body read as a `Compte` gives a record or an error message, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reseau/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ferrowyn::Result<ferrowyn::Compte> result = ferrowyn::parse_compte(text);
    if (!result && result.error().message.empty()) __builtin_trap();
    return 0;
}
