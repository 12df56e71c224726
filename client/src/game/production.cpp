#include "game/production.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "game/fast_mod.hpp"

namespace ferrowyn {

namespace {

constexpr std::size_t MAX_RECIPES = MAX_RECIPES_PER_PROFESSION;

// A cycle's tally lives in one register: a field of TALLY_BITS bits per recipe of the list
// (each recipe of a profession makes its own resource). Counting in memory cost a
// store-to-load round trip on every pick.
constexpr unsigned TALLY_BITS = 10;
constexpr std::uint64_t TALLY_MASK = (1u << TALLY_BITS) - 1;
static_assert(MAX_RECIPES * TALLY_BITS <= 64);
static_assert(MACHINE_LEVEL_CAP + 1 <= TALLY_MASK, "a cycle's picks must fit a tally field");

constexpr std::uint64_t tally_unit(std::size_t recipe) {
    return std::uint64_t{1} << (TALLY_BITS * recipe);
}
constexpr std::uint32_t tally_count(std::uint64_t tally, std::size_t recipe) {
    return static_cast<std::uint32_t>((tally >> (TALLY_BITS * recipe)) & TALLY_MASK);
}
// Weight sums up to this size draw through a table of recipe indexes (the catalogue's largest
// sum is 122): a lookup instead of a walk whose branches the random draws keep mispredicting.
constexpr std::uint64_t DRAW_TABLE_SIZE = 256;

std::uint64_t xorshift_step(std::uint64_t& state) {
    std::uint64_t x = state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state = x;
    return x;
}

// Experience per unit made: the ceiling of the square root of the price (1 for Pierre, exactly).
const std::array<double, RESOURCE_COUNT>& xp_per_unit() {
    static const std::array<double, RESOURCE_COUNT> table = [] {
        std::array<double, RESOURCE_COUNT> t{};
        for (std::size_t i = 0; i < RESOURCE_COUNT; ++i) {
            t[i] = std::ceil(std::sqrt(RESOURCES[i].base_price));
        }
        return t;
    }();
    return table;
}

// A stock counter loaded near 2^64 must not wrap to 0 and lose the whole stock.
void add_stock(std::uint64_t& counter, std::uint64_t amount) {
    if (__builtin_add_overflow(counter, amount, &counter)) {
        counter = std::numeric_limits<std::uint64_t>::max();
    }
}

std::string waiting_text(const Profession& profession) {
    std::string text = "en attente : il faut ";
    if (profession.recipes.empty()) return text;
    bool first = true;
    for (const RecipeInput& input : profession.recipes.front().inputs) {
        if (!first) text += " + ";
        first = false;
        text += std::to_string(input.quantity);
        text += ' ';
        text += RESOURCES[input.resource].name;
    }
    return text;
}

std::string level_up_line(const Profession& profession, std::uint32_t level) {
    std::string line = std::string(profession.name) + " passe niveau " + std::to_string(level) + " !";
    for (const Recipe& recipe : profession.recipes) {
        if (recipe.unlock_level == level) {
            line += " Débloqué : ";
            line += RESOURCES[recipe.output].name;
        }
    }
    return line;
}

bool affordable(const Recipe& recipe, const std::array<std::uint64_t, RESOURCE_COUNT>& stock) {
    for (const RecipeInput& input : recipe.inputs) {
        if (stock[input.resource] < input.quantity) return false;
    }
    return true;
}

// One workshop over a run of ticks. Everything derived from the level (unlocked recipes, draw
// table, experience threshold, cycle time) is computed when the level changes, not per cycle,
// and the status text is written once at the end of the run: a replay of eight hours makes
// some 150 000 cycles, and building a string for each would cost more than the cycles.
class WorkshopRun {
  public:
    WorkshopRun(Empire& empire, std::size_t profession)
        : empire_(empire),
          workshop_(empire.workshops[profession]),
          profession_(PROFESSIONS[profession]),
          index_(profession) {
        gatherer_ = std::all_of(profession_.recipes.begin(), profession_.recipes.end(),
                                [](const Recipe& r) { return r.inputs.empty(); });
        for (std::size_t i = 0; i < profession_.recipes.size(); ++i) {
            output_[i] = profession_.recipes[i].output;
            unit_xp_[i] = static_cast<std::uint64_t>(xp_per_unit()[output_[i]]);
        }
    }

    void advance(double dt) {
        refresh_level();
        if (!has_usable()) {
            pending_ = Pending::waiting;
            return;
        }
        refresh_duration();
        workshop_.progress += dt == 1.0 ? per_second_ : dt / duration_;
        if (!(workshop_.progress >= 1)) return;

        std::uint64_t picks = std::min(workshop_.machine_level, MACHINE_LEVEL_CAP) + std::uint64_t{1};
        std::uint64_t cycles_left = pick_budget(dt) / picks;
        while (workshop_.progress >= 1) {
            if (cycles_left == 0) {
                double p = workshop_.progress;
                workshop_.progress = std::isfinite(p) ? p - std::floor(p) : 0;
                break;
            }
            --cycles_left;
            workshop_.progress -= 1;
            run_cycle(picks);
            picks_done_ += picks;
        }
    }

    std::uint64_t picks_done() const { return picks_done_; }

    // Writes the status of the last thing the workshop did during the run.
    void finish() {
        if (pending_ == Pending::waiting) {
            workshop_.status = waiting_text(profession_);
        } else if (pending_ == Pending::made) {
            std::array<std::pair<std::size_t, std::uint32_t>, MAX_RECIPES> made{};
            std::size_t n = 0;
            for (std::size_t i = 0; i < profession_.recipes.size(); ++i) {
                const std::uint32_t count = tally_count(last_tally_, i);
                if (count != 0) made[n++] = {profession_.recipes[i].output, count};
            }
            // Resource order; a handful of entries, already sorted in the catalogue.
            for (std::size_t i = 1; i < n; ++i) {
                for (std::size_t j = i; j > 0 && made[j].first < made[j - 1].first; --j) {
                    std::swap(made[j], made[j - 1]);
                }
            }
            std::string status;
            for (std::size_t i = 0; i < n; ++i) {
                if (i != 0) status += ", ";
                status += '+';
                status += std::to_string(made[i].second);
                status += ' ';
                status += RESOURCES[made[i].first].name;
            }
            workshop_.status = std::move(status);
        }
        pending_ = Pending::none;
    }

  private:
    enum class Pending { none, waiting, made };
    // What one draw value k chooses: the chosen recipe's tally unit and experience.
    struct Draw {
        std::uint64_t tally;
        std::uint64_t xp;
    };

    void refresh_level() {
        if (level_known_ && level_ == workshop_.level) return;
        level_known_ = true;
        level_ = workshop_.level;
        threshold_ = xp_threshold(level_);
        unlocked_ = 0;
        weight_sum_ = 0;
        for (const Recipe& recipe : profession_.recipes) {
            if (recipe.unlock_level > level_) break;  // the list is in ascending unlock order
            weight_sum_ += recipe.weight;
            cumulative_[unlocked_++] = weight_sum_;
        }
        if (gatherer_ && weight_sum_ != 0) {
            mod_ = FastMod(weight_sum_);
            if (weight_sum_ <= DRAW_TABLE_SIZE) {
                // k chooses the first recipe whose cumulative weight is above k: the walk
                // "first weight above k, subtracting the weights passed", precomputed.
                std::size_t i = 0;
                for (std::uint64_t k = 0; k < weight_sum_; ++k) {
                    while (k >= cumulative_[i]) ++i;
                    draw_table_[k] = Draw{tally_unit(i), unit_xp_[i]};
                }
            }
        }
        duration_known_ = false;
    }

    void refresh_duration() {
        if (duration_known_ && tool_tier_ == workshop_.tool_tier) return;
        duration_known_ = true;
        tool_tier_ = workshop_.tool_tier;
        duration_ = cycle_duration(index_, workshop_);
        per_second_ = 1.0 / duration_;
    }

    bool has_usable() const {
        if (gatherer_) return unlocked_ != 0;
        for (std::size_t i = 0; i < unlocked_; ++i) {
            if (affordable(profession_.recipes[i], empire_.stock)) return true;
        }
        return false;
    }

    void run_cycle(std::uint64_t picks) {
        std::uint64_t tally = 0;
        std::uint64_t cycle_xp = 0;
        if (gatherer_) {
            gather(picks, tally, cycle_xp);
        } else {
            convert(picks, tally, cycle_xp);
        }
        if (cycle_xp == 0) return;  // nothing made
        if (gatherer_) {
            for (std::size_t i = 0; i < unlocked_; ++i) {
                add_stock(empire_.stock[output_[i]], tally_count(tally, i));
            }
        }
        last_tally_ = tally;
        pending_ = Pending::made;
        // The rules add each unit's experience to an f64 one by one; every partial sum is a
        // whole number far below 2^53, so the integer sum converted once is the same value.
        workshop_.xp += static_cast<double>(cycle_xp);
        level_up();
    }

    // A gatherer's usable list is its unlocked recipes: the draw depends on the level only,
    // and its outputs can go to the stock once per cycle.
    void gather(std::uint64_t picks, std::uint64_t& tally, std::uint64_t& xp) {
        if (weight_sum_ == 0) return;
        std::uint64_t rng = empire_.rng_state;
        if (weight_sum_ <= DRAW_TABLE_SIZE) {
            for (std::uint64_t n = 0; n < picks; ++n) {
                const Draw& draw = draw_table_[mod_(xorshift_step(rng))];
                tally += draw.tally;
                xp += draw.xp;
            }
        } else {
            for (std::uint64_t n = 0; n < picks; ++n) {
                std::uint64_t k = mod_(xorshift_step(rng));
                std::size_t i = 0;
                while (k >= cumulative_[i]) ++i;
                tally += tally_unit(i);
                xp += unit_xp_[i];
            }
        }
        empire_.rng_state = rng;
    }

    // A converter uses the last usable recipe; the stock changes with every pick.
    void convert(std::uint64_t picks, std::uint64_t& tally, std::uint64_t& xp) {
        auto& stock = empire_.stock;
        for (std::uint64_t n = 0; n < picks; ++n) {
            std::size_t chosen = unlocked_;
            for (std::size_t i = unlocked_; i-- > 0;) {
                if (affordable(profession_.recipes[i], stock)) {
                    chosen = i;
                    break;
                }
            }
            if (chosen == unlocked_) return;  // nothing usable: the rest of the cycle is lost
            if (profession_.recipes[chosen].inputs.empty()) chosen = draw_among_usable();
            for (const RecipeInput& input : profession_.recipes[chosen].inputs) {
                stock[input.resource] -= input.quantity;
            }
            // Added to the stock now: the next pick of this cycle may need it.
            add_stock(stock[output_[chosen]], 1);
            tally += tally_unit(chosen);
            xp += unit_xp_[chosen];
        }
    }

    // A list that mixes recipes with and without inputs (the catalogue has none) draws by
    // weight among all usable recipes, as a gatherer does.
    std::size_t draw_among_usable() {
        std::array<std::size_t, MAX_RECIPES> usable{};
        std::size_t n = 0;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < unlocked_; ++i) {
            if (affordable(profession_.recipes[i], empire_.stock)) {
                usable[n++] = i;
                sum += profession_.recipes[i].weight;
            }
        }
        std::uint64_t k = sum == 0 ? 0 : xorshift_step(empire_.rng_state) % sum;
        for (std::size_t j = 0; j < n; ++j) {
            std::uint32_t weight = profession_.recipes[usable[j]].weight;
            if (weight > k) return usable[j];
            k -= weight;
        }
        return usable[n - 1];
    }

    void level_up() {
        while (workshop_.level < LEVEL_CAP && workshop_.xp >= threshold_) {
            workshop_.xp -= threshold_;
            ++workshop_.level;
            push_message(empire_, level_up_line(profession_, workshop_.level));
            refresh_level();  // the next cycle already uses the new unlocks
        }
    }

    Empire& empire_;
    Workshop& workshop_;
    const Profession& profession_;
    std::size_t index_;
    bool gatherer_ = true;
    std::array<std::size_t, MAX_RECIPES> output_{};
    std::array<std::uint64_t, MAX_RECIPES> unit_xp_{};

    bool level_known_ = false;
    std::uint32_t level_ = 0;
    double threshold_ = 0;
    std::size_t unlocked_ = 0;
    std::uint64_t weight_sum_ = 0;
    std::array<std::uint64_t, MAX_RECIPES> cumulative_{};
    FastMod mod_;
    std::array<Draw, DRAW_TABLE_SIZE> draw_table_{};

    bool duration_known_ = false;
    std::uint32_t tool_tier_ = 0;
    double duration_ = 0;
    double per_second_ = 0;

    Pending pending_ = Pending::none;
    std::uint64_t last_tally_ = 0;  // of the last productive cycle
    std::uint64_t picks_done_ = 0;  // picks attempted since the run began
};

// A run of ticks over one empire, with the workshops' derived values kept between ticks.
class Run {
  public:
    explicit Run(Empire& empire)
        : empire_(empire),
          workshops_{WorkshopRun(empire, 0), WorkshopRun(empire, 1), WorkshopRun(empire, 2), WorkshopRun(empire, 3),
                     WorkshopRun(empire, 4)} {}

    void step(double dt, bool thieves_enabled) {
        if (!(dt >= 0) || std::isinf(dt)) dt = 0;
        for (WorkshopRun& workshop : workshops_) workshop.advance(dt);
        pay_interest(dt);
        roll_thief(dt, thieves_enabled);
    }

    void finish() {
        for (WorkshopRun& workshop : workshops_) workshop.finish();
    }

    std::uint64_t picks_done() const {
        std::uint64_t total = 0;
        for (const WorkshopRun& workshop : workshops_) total += workshop.picks_done();
        return total;
    }

  private:
    void pay_interest(double dt) {
        double& timer = empire_.interest_timer;
        timer += dt;
        if (!(timer >= INTEREST_PERIOD)) return;
        double factor = interest_rate(empire_.vault_level) + 1;
        std::uint64_t paid = 0;
        while (timer >= INTEREST_PERIOD) {
            if (paid == MAX_INTEREST_PERIODS_PER_TICK) {
                timer = std::isfinite(timer) ? std::fmod(timer, INTEREST_PERIOD) : 0;
                break;
            }
            empire_.bank *= factor;
            timer -= INTEREST_PERIOD;
            ++paid;
        }
    }

    void roll_thief(double dt, bool thieves_enabled) {
        // The step is taken even without thieves, so the draws do not depend on the setting.
        std::uint64_t x = xorshift_step(empire_.rng_state);
        if (!thieves_enabled || !(empire_.wallet > 200)) return;
        double u = static_cast<double>(x >> 11) * 0x1p-53;
        if (dt / 240 > u) {
            double amount = 0.25 * empire_.wallet;
            empire_.wallet -= amount;
            push_message(empire_, "Un voleur vous a dérobé " + format_money(amount) + " ! La banque, c'est plus sûr.");
        }
    }

    Empire& empire_;
    std::array<WorkshopRun, PROFESSION_COUNT> workshops_;
};

}  // namespace

std::uint64_t pick_budget(double dt) {
    const double scaled = dt * static_cast<double>(MAX_PICKS_PER_SECOND);
    if (!(scaled > static_cast<double>(MAX_PICKS_PER_TICK))) return MAX_PICKS_PER_TICK;
    // 2^62: beyond any time a computer sleeps, and far from the conversion's overflow.
    if (scaled >= 0x1p62) return 1ULL << 62;
    return static_cast<std::uint64_t>(scaled);
}

void tick(Empire& empire, double dt, bool thieves_enabled) {
    Run run(empire);
    run.step(dt, thieves_enabled);
    run.finish();
}

void credit_time_away(Empire& empire, double seconds) {
    if (!(seconds > 0)) return;
    double remaining = std::min(seconds, TIME_AWAY_CAP);
    Run run(empire);
    while (remaining > 0 && run.picks_done() < MAX_REPLAY_PICKS) {
        double step = std::min(remaining, 1.0);
        run.step(step, false);
        remaining -= step;
    }
    run.finish();
}

double cycle_duration(std::size_t profession, const Workshop& workshop) {
    double tier = std::min(workshop.tool_tier, TOOL_TIER_CAP);
    double level = std::min(workshop.level, LEVEL_CAP);
    return PROFESSIONS[profession].cycle_seconds / (1 + 0.25 * tier) / (1 + 0.04 * (level - 1));
}

double xp_threshold(std::uint32_t level) {
    return 10 * std::pow(1.3, static_cast<double>(level) - 1);
}

double interest_rate(std::uint32_t vault_level) {
    return static_cast<double>(vault_level) * 0.001 + 0.002;
}

const Recipe* next_unlock(std::size_t profession, std::uint32_t level) {
    for (const Recipe& recipe : PROFESSIONS[profession].recipes) {
        if (recipe.unlock_level > level) return &recipe;
    }
    return nullptr;
}

}  // namespace ferrowyn
