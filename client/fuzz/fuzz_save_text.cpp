// Any text, from a file or from the server, loads into a game that then ticks and saves
// without a crash or a hang; and reading back what was saved gives the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/actions.hpp"
#include "game/production.hpp"
#include "storage/save_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowyn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)save_time_of(text);

    Empire empire = new_empire(1700000000.5);
    (void)load_save_text(empire, text, 1700000000.5);

    // The loader's result is a fixed point of writing and reading.
    const std::string written = save_text(empire, 1700000000.5);
    Empire again = new_empire(1700000000.5);
    (void)load_save_text(again, written, 0);
    if (save_text(again, 1700000000.5) != written) __builtin_trap();

    // Short ticks: a forged game at the bounds makes a few million picks per game second.
    tick(empire, 0.1, true);
    tick(empire, 0, true);
    handle_key(empire, Key::character(U'2'));
    handle_key(empire, Key::character(U'v'));
    buy_item(empire, size % SHOP_ITEM_COUNT);
    tick(empire, 0.25, false);
    (void)save_text(empire, 1700000004.5);
    return 0;
}
