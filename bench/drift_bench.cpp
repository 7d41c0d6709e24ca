// The drift's per-frame work: the rotated runs of all 34 sprites gathered into paths (no GPU),
// and cutting the sprite sheet, which happens once per run.
//   build/release/bench/drift_bench
#include <benchmark/benchmark.h>

#include "assets.hpp"
#include "drift/drift.hpp"

namespace drift = vorn_launcher::drift;

static void BM_DriftFrame(benchmark::State& state) {
  const auto& sprites = drift::sprites();
  float t = 0;
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto paths = drift::drift_paths(t, {{0, 0}, {960, 600}}, sprites);
    triangles = 0;
    for (const auto& p : paths) triangles += p.vertices.size() / 3;
    benchmark::DoNotOptimize(paths);
    t += 1 / 30.0f;
  }
  state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_DriftFrame);

static void BM_CutSpriteSheet(benchmark::State& state) {
  const auto png = vorn_launcher::assets::embedded_data("kelms.png");
  for (auto _ : state) benchmark::DoNotOptimize(drift::cut_sprite_sheet(png));
}
BENCHMARK(BM_CutSpriteSheet);

BENCHMARK_MAIN();
