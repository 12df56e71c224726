#include "game/empire.hpp"

#include <bit>

#include "game/clock.hpp"
#include "base/format.hpp"

namespace ferrowyn {

Empire new_empire() {
    return new_empire(wall_clock_seconds());
}

Empire new_empire(double now_seconds) {
    Empire empire;
    // The generator is never saved: each start seeds it afresh from the clock. Setting the
    // lowest bit keeps the xorshift state away from 0, its only fixed point.
    empire.rng_state = now_seconds < 0 ? 1 : (std::bit_cast<std::uint64_t>(now_seconds) | 1);
    return empire;
}

void push_message(Empire& empire, std::string text) {
    empire.messages.push_back(std::move(text));
    if (empire.messages.size() > MESSAGE_CAPACITY) {
        auto excess = static_cast<std::ptrdiff_t>(empire.messages.size() - MESSAGE_CAPACITY);
        empire.messages.erase(empire.messages.begin(), empire.messages.begin() + excess);
    }
}

std::string format_money(double amount) {
    // The step is chosen on the unrounded amount: 999 999 is "1000.0k", not "1.00M".
    std::string text;
    if (amount >= 1e9) {
        text = fmt_fixed(amount / 1e9, 2) + "G";
    } else if (amount >= 1e6) {
        text = fmt_fixed(amount / 1e6, 2) + "M";
    } else if (amount >= 1e4) {
        text = fmt_fixed(amount / 1e3, 1) + "k";
    } else {
        text = fmt_fixed(amount, 0);
    }
    return text + " po";
}

double net_worth(const Empire& empire) {
    double goods = 0;
    for (std::size_t i = 0; i < RESOURCE_COUNT; ++i) {
        goods += static_cast<double>(empire.stock[i]) * RESOURCES[i].base_price;
    }
    return empire.wallet + empire.bank + goods;
}

}  // namespace ferrowyn
