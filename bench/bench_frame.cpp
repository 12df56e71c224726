// One frame of the busiest screen: the workshops with every bar half full and a full event
// log (26 lines, the most colour sequences), built and written in place into memory.
#include <benchmark/benchmark.h>

#include "game/empire.hpp"
#include "terminal/output.hpp"
#include "terminal/play.hpp"
#include "terminal/screen.hpp"

namespace {

// Every figure the screen shows gets a value: wallet, bank and each stock slot hold multi-digit
// numbers, and each workshop is at level 7 with a half-done bar and a status text.
ferrowyn::Empire busiest_empire() {
    ferrowyn::Empire empire = ferrowyn::new_empire(0.0);
    empire.player_name = "Joueuse";
    empire.cloud_online = true;
    empire.wallet = 123456;
    empire.bank = 9876543;
    // Each slot gets its own count (1000, 1001, 1002, ...).
    for (std::size_t i = 0; i < empire.stock.size(); ++i) empire.stock[i] = 1000 + i;
    for (auto& w : empire.workshops) {
        w.level = 7;
        w.progress = 0.5;
        w.xp = 20;
        w.status = "+2 Pierre, +1 Charbon";
    }
    // Six long messages with accented letters go through push_message, the same way the game's own
    // messages arrive.
    for (int i = 0; i < 6; ++i) {
        ferrowyn::push_message(empire, "Mineur passe niveau 7 ! Débloqué : Minerai d'or");
    }
    return empire;
}

void BM_RenderAndDrawFrame(benchmark::State& state) {
    const ferrowyn::Empire empire = busiest_empire();
    ferrowyn::MemoryOutput out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The buffer is emptied each turn so that its size below counts one frame, not the sum of
        // every frame so far.
        out.bytes.clear();
        const auto lines = ferrowyn::render_screen(empire);
        // A failed write marks the benchmark as errored instead of timing a partial frame.
        if (!ferrowyn::draw_frame(out, lines)) state.SkipWithError("draw_frame failed");
        bytes = out.bytes.size();
        benchmark::DoNotOptimize(out.bytes.data());
    }
    // The size of the last frame is reported; every turn renders the same const empire.
    state.counters["bytes_per_frame"] = static_cast<double>(bytes);
    // Iterations times bytes per frame gives the throughput; for example, 1000 turns of a
    // 20000-byte frame count 20 million bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RenderAndDrawFrame);

// Rendering alone, without the write, so its time can be set against the benchmark above.
void BM_RenderScreen(benchmark::State& state) {
    const ferrowyn::Empire empire = busiest_empire();
    for (auto _ : state) {
        auto lines = ferrowyn::render_screen(empire);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_RenderScreen);

}  // namespace

BENCHMARK_MAIN();
