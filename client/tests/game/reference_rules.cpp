/*
 * Restates tick and credit_time_away plainly, as an oracle for the optimised code. Each tick, a
 * profession either records what it waits for or advances progress by dt over its cycle duration
 * and runs one cycle per whole unit. Each cycle makes machine_level + 1 picks and recomputes the
 * usable recipes before every pick. Interest follows, then one generator step that also decides a
 * theft. All randomness comes from e.rng_state, so the order of these steps is part of the result.
 */
#include "reference_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/production.hpp"

namespace ferrowyn::reference {

namespace {

// Xorshift with shifts 13, 7, 17: it updates the state in place and returns the new value, and a
// zero state would stay zero.
std::uint64_t step(std::uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Keeps catalogue order, so back() is the latest unlocked recipe whose inputs are all in stock; a
// gatherer recipe with no inputs passes once unlocked.
std::vector<const Recipe*> usable(const Empire& e, std::size_t p) {
    std::vector<const Recipe*> list;
    for (const Recipe& r : PROFESSIONS[p].recipes) {
        if (r.unlock_level > e.workshops[p].level) continue;
        bool ok = true;
        for (const RecipeInput& in : r.inputs) ok = ok && e.stock[in.resource] >= in.quantity;
        if (ok) list.push_back(&r);
    }
    return list;
}

void cycle(Empire& e, std::size_t p) {
    Workshop& w = e.workshops[p];
    std::array<std::uint64_t, RESOURCE_COUNT> tally{};
    double xp = 0;
    // Counted in 64 bits so that a machine level of 4294967295 does not wrap the pick count to
    // zero.
    for (std::uint64_t pick = 0; pick < std::uint64_t{w.machine_level} + 1; ++pick) {
        auto list = usable(e, p);
        // A converter stops picking once no recipe is affordable; the remaining picks of the cycle
        // are lost.
        if (list.empty()) break;
        // Converters take the last affordable recipe, falling back to earlier ones as the stock
        // runs out.
        const Recipe* chosen = list.back();
        if (chosen->inputs.empty()) {
            std::uint64_t x = step(e.rng_state);
            std::uint32_t sum = 0;
            for (const Recipe* r : list) sum += r->weight;
            // Weighted walk: with weights 50, 35, 25 the sum is 110; k = 99 skips the first two (k
            // becomes 49, then 14) and picks the third, since 25 > 14.
            std::uint64_t k = x % sum;
            for (const Recipe* r : list) {
                if (r->weight > k) {
                    chosen = r;
                    break;
                }
                k -= r->weight;
            }
        }
        for (const RecipeInput& in : chosen->inputs) e.stock[in.resource] -= in.quantity;
        e.stock[chosen->output] += 1;
        tally[chosen->output] += 1;
        // Each unit is worth ceil(sqrt(base price)) experience, e.g. a base price of 150 gives 13.
        xp += std::ceil(std::sqrt(RESOURCES[chosen->output].base_price));
    }
    // A cycle with no picks leaves the status and experience untouched.
    if (xp == 0) return;
    std::string status;
    // The status lists resources in catalogue order and not in pick order.
    for (std::size_t i = 0; i < RESOURCE_COUNT; ++i) {
        if (tally[i] == 0) continue;
        if (!status.empty()) status += ", ";
        status += '+';
        status += std::to_string(tally[i]);
        status += ' ';
        status += RESOURCES[i].name;
    }
    w.status = status;
    w.xp += xp;
    std::vector<std::string> lines;
    // The loop allows several level-ups at once; each threshold is read before the level goes up.
    while (w.xp >= xp_threshold(w.level)) {
        w.xp -= xp_threshold(w.level);
        w.level += 1;
        std::string line = std::string(PROFESSIONS[p].name) + " passe niveau " + std::to_string(w.level) + " !";
        for (const Recipe& r : PROFESSIONS[p].recipes) {
            // Names every recipe whose unlock level equals the new level.
            if (r.unlock_level == w.level) line += " Débloqué : " + std::string(RESOURCES[r.output].name);
        }
        lines.push_back(line);
    }
    // The level lines are pushed only after the loop, lowest level first.
    for (auto& line : lines) push_message(e, line);
}

}  // namespace

void tick(Empire& e, double dt, bool thieves_enabled) {
    for (std::size_t p = 0; p < PROFESSION_COUNT; ++p) {
        Workshop& w = e.workshops[p];
        // With nothing usable the workshop gains no progress; the text always names the inputs of
        // the first recipe, whatever the level.
        if (usable(e, p).empty()) {
            std::string needs;
            for (const RecipeInput& in : PROFESSIONS[p].recipes.front().inputs) {
                if (!needs.empty()) needs += " + ";
                needs += std::to_string(in.quantity) + " " + std::string(RESOURCES[in.resource].name);
            }
            w.status = "en attente : il faut " + needs;
            continue;
        }
        // Progress counts fractions of a cycle, so a speed change mid-cycle keeps the part already
        // done.
        w.progress += dt / cycle_duration(p, w);
        // Usability is checked once per tick, so later cycles after the inputs run out spend their
        // progress making nothing.
        while (w.progress >= 1) {
            w.progress -= 1;
            cycle(e, p);
        }
    }
    e.interest_timer += dt;
    if (e.interest_timer >= 10) {
        // Vault level 3 gives 1 + 0.005 per 10-second period; each whole period compounds once.
        double factor = (e.vault_level * 0.001 + 0.002) + 1;
        while (e.interest_timer >= 10) {
            e.bank *= factor;
            e.interest_timer -= 10;
        }
    }
    // The step is taken every tick, whether thieves are on or not, so the sequence of draws does
    // not depend on that setting.
    std::uint64_t x = step(e.rng_state);
    if (thieves_enabled && e.wallet > 200) {
        // The top 53 bits give a uniform value in [0, 1).
        double u = static_cast<double>(x >> 11) * std::pow(2.0, -53);
        // The chance is dt / 240, so a tick of 240 s or more always steals, and never more than
        // once per tick.
        if (dt / 240 > u) {
            double amount = 0.25 * e.wallet;
            e.wallet -= amount;
            push_message(e, "Un voleur vous a dérobé " + format_money(amount) + " ! La banque, c'est plus sûr.");
        }
    }
}

void credit_time_away(Empire& e, double seconds) {
    // A NaN passes through the clamp but fails remaining > 0, so nothing runs.
    double remaining = std::clamp(seconds, 0.0, 28800.0);
    while (remaining > 0) {
        // Steps of one second, with a shorter last step for the remainder.
        double dt = std::min(remaining, 1.0);
        reference::tick(e, dt, false);
        remaining -= dt;
    }
}

Empire mid_game_empire(std::uint64_t seed) {
    Empire e = new_empire(1.7e9);
    // Replaces the clock seed with the caller's seed, so each test chooses its own sequence of
    // draws.
    e.rng_state = seed;
    const std::uint32_t levels[] = {20, 15, 20, 15, 22};
    for (std::size_t p = 0; p < PROFESSION_COUNT; ++p) {
        Workshop& w = e.workshops[p];
        w.level = levels[p];
        w.tool_tier = 4;
        w.machine_level = 3;
        // Starting at 90% of the threshold makes level-ups happen early in a replay.
        w.xp = xp_threshold(w.level) * 0.9;  // level-ups early in the replay
        // Staggered progress keeps the workshops from completing cycles in the same tick.
        w.progress = 0.1 * static_cast<double>(p);
    }
    // Enough of every input for the converters to work all along, with the last recipes
    // running short first so that the converters fall back to earlier ones.
    e.stock.fill(200'000);
    e.stock[7] = 5'000;   // Ébène
    e.stock[11] = 3'000;  // Perle
    e.stock[19] = 4'000;  // Bijou
    e.wallet = 1234.5;
    e.bank = 98765.4321;
    e.interest_timer = 3.7;
    e.vault_level = 3;
    return e;
}

}  // namespace ferrowyn::reference
