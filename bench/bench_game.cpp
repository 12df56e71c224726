// The game rules' hot paths: the time-away replay the player waits for before the first
// frame, and the tick of every main-loop turn.
#include <benchmark/benchmark.h>

#include "game/production.hpp"
#include "reference_rules.hpp"

namespace {

using ferrowyn::Empire;

// Eight hours away on a mid-game empire (every recipe unlocked, machines at level 3,
// converters fed): the longest replay a start can ask for.
void BM_CreditTimeAway8h(benchmark::State& state) {
    const Empire start = ferrowyn::reference::mid_game_empire(0x9E3779B97F4A7C15);
    for (auto _ : state) {
        state.PauseTiming();
        Empire empire = start;
        state.ResumeTiming();
        ferrowyn::credit_time_away(empire, 28800);
        benchmark::DoNotOptimize(empire.rng_state);
    }
}
BENCHMARK(BM_CreditTimeAway8h)->Unit(benchmark::kMillisecond);

// The same replay through the plain rules (one list and one string per step), for the ratio.
void BM_CreditTimeAway8hPlain(benchmark::State& state) {
    const Empire start = ferrowyn::reference::mid_game_empire(0x9E3779B97F4A7C15);
    for (auto _ : state) {
        state.PauseTiming();
        Empire empire = start;
        state.ResumeTiming();
        ferrowyn::reference::credit_time_away(empire, 28800);
        benchmark::DoNotOptimize(empire.rng_state);
    }
}
BENCHMARK(BM_CreditTimeAway8hPlain)->Unit(benchmark::kMillisecond);

// One main-loop turn's tick of 0.1 s, thieves enabled.
void BM_Tick100ms(benchmark::State& state) {
    Empire empire = ferrowyn::reference::mid_game_empire(0x9E3779B97F4A7C15);
    for (auto _ : state) {
        ferrowyn::tick(empire, 0.1, true);
        benchmark::DoNotOptimize(empire.rng_state);
    }
}
BENCHMARK(BM_Tick100ms);

}  // namespace

BENCHMARK_MAIN();
