// Rate of the release tool's content-defined cutting beside BLAKE3 over the same bytes: packing
// a release does both for every byte.
//
//   VORN_BENCH_BYTES  bytes cut per iteration (default 256 MiB of random bytes)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "chunker.hpp"
#include "vorn_update/crypto.hpp"

namespace {

const std::vector<std::uint8_t>& bytes() {
  static const std::vector<std::uint8_t> data = [] {
    const char* size = std::getenv("VORN_BENCH_BYTES");
    std::vector<std::uint8_t> v(size ? std::stoull(size) : 256ull << 20);
    std::mt19937_64 random(7);
    for (auto& b : v) b = static_cast<std::uint8_t>(random());
    return v;
  }();
  return data;
}

void BM_CutPoints(benchmark::State& state) {
  const auto& data = bytes();
  std::size_t chunks = 0;
  for (auto _ : state) {
    const auto lengths = vorn_release::cut_points(data);
    chunks = lengths.size();
    benchmark::DoNotOptimize(lengths.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["mean_chunk_KiB"] = static_cast<double>(data.size()) / static_cast<double>(chunks) / 1024.0;
}

void BM_Blake3(benchmark::State& state) {
  const auto& data = bytes();
  for (auto _ : state) benchmark::DoNotOptimize(vorn_update::blake3(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_CutPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blake3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
