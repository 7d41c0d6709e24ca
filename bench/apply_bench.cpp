// Throughput of the apply steps on a generated release, beside the two costs they cannot avoid:
// hashing every byte and copying every byte to the disk with one fsync per file.
//
//   VORN_BENCH_BYTES       release size in bytes (default 1 GiB), cut into 1 MiB chunks
//   VORN_BENCH_ITERATIONS  iterations per benchmark (default 3)
//   VORN_BENCH_DIR         where the release is written (default: the system's temporary folder,
//                          or /var/tmp when that is a tmpfs, so the disk is really written)
//
// Chunk bytes are generated from their index on demand, so the process never holds more than a
// chunk or two and the peak resident size says what the apply itself needs.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vorn_update/apply.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunkSize = 1u << 20;
constexpr std::uint64_t kFileSize = 64ull << 20;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Deterministic pseudo-random bytes for chunk `index` (xorshift64*, one word at a time).
void generate_chunk(std::uint64_t index, std::uint32_t size, Bytes& out) {
  out.resize(size);
  std::uint64_t state = (index + 1) * 0x9e3779b97f4a7c15ULL;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const std::uint64_t word = state * 0x2545f4914f6cdd1dULL;
    std::memcpy(out.data() + i, &word, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + index);
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Release {
  fs::path root;
  fs::path folder;
  vorn_update::Manifest manifest;
  std::map<vorn_update::Hash, std::uint64_t> index_of;  // chunk hash -> generator index
  std::uint64_t bytes = 0;
};

Release* g_release = nullptr;

// Seconds per pass of hashing every byte, measured in this run (CPU-bound and steady).
double g_hash_seconds = 0;

struct Offline {};

// The in-memory server: generates the chunk's bytes into a fresh buffer, like a download would.
struct MemoryFetcher {
  double seconds = 0;     // time spent inside the fetcher, which a real one spends on the network
  std::size_t largest = 0;  // the largest buffer handed out
  std::size_t calls = 0;
  std::expected<Bytes, Offline> operator()(const vorn_update::Chunk& chunk) {
    const auto start = Clock::now();
    ++calls;
    Bytes bytes;
    generate_chunk(g_release->index_of.at(chunk.hash), chunk.size, bytes);
    largest = std::max(largest, bytes.capacity());
    seconds += seconds_since(start);
    return bytes;
  }
};

fs::path bench_root() {
  if (const char* dir = std::getenv("VORN_BENCH_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  struct statfs info {};
  if (ec || ::statfs(base.c_str(), &info) != 0 || info.f_type == TMPFS_MAGIC) base = "/var/tmp";
  return base;
}

Release* make_release(std::uint64_t total) {
  auto* release = new Release;
  std::string pattern = (bench_root() / "vorn-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  release->root = pattern;
  release->folder = release->root / "game";
  release->bytes = total;

  auto& manifest = release->manifest;
  manifest.product = vorn_update::Product::game(*vorn_update::Edition::parse("bench"));
  manifest.platform = vorn_update::Platform::LinuxX86_64;
  manifest.version = "1.0";
  manifest.sequence = 1;
  manifest.run = "bin/game";

  Bytes chunk;
  std::uint64_t index = 0;  // of the next chunk, which seeds its bytes
  for (std::uint64_t done = 0; done < total;) {
    vorn_update::File file;
    file.executable = manifest.files.empty();
    file.path = file.executable ? "bin/game" : "data/pack-" + std::to_string(manifest.files.size()) + ".bin";
    file.size = std::min(kFileSize, total - done);
    for (std::uint64_t in_file = 0; in_file < file.size; ++index) {
      const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSize, file.size - in_file));
      generate_chunk(index, size, chunk);
      const vorn_update::Hash hash = vorn_update::blake3(chunk);
      file.chunks.push_back({hash, size});
      release->index_of.emplace(hash, index);
      in_file += size;
    }
    done += file.size;
    manifest.files.push_back(std::move(file));
  }

  g_release = release;  // the fetcher serves from it
  MemoryFetcher fetch;
  auto installed = vorn_update::apply_plan(release->folder, manifest, false, fetch);
  if (!installed) {
    std::fprintf(stderr, "setting up the release failed\n");
    std::exit(1);
  }
  return release;
}

// BLAKE3 over every chunk of the release, the bytes generated outside the timed part.
double hash_release() {
  Bytes chunk;
  double seconds = 0;
  for (const auto& file : g_release->manifest.files) {
    for (const auto& piece : file.chunks) {
      generate_chunk(g_release->index_of.at(piece.hash), piece.size, chunk);
      const auto start = Clock::now();
      benchmark::DoNotOptimize(vorn_update::blake3(chunk));
      seconds += seconds_since(start);
    }
  }
  return seconds;
}

// What the apply must at least do to the disk: read each installed file in 1 MiB pieces, write
// it to a new file, fsync that file once.
double copy_release(const fs::path& into) {
  Bytes buffer(kChunkSize);
  const auto start = Clock::now();
  for (const auto& file : g_release->manifest.files) {
    const fs::path target = into / file.path;
    fs::create_directories(target.parent_path());
    const int in = ::open((g_release->folder / file.path).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) std::exit(1);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n <= 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::exit(1);
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  return seconds_since(start);
}

double measure_copy_once() {
  const fs::path into = g_release->root / "copy";
  const double seconds = copy_release(into);
  fs::remove_all(into);
  return seconds;
}

void add_memory_counters(benchmark::State& state, long rss_before_kib) {
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - rss_before_kib) / 1024.0;
}

// The disk's speed wanders from second to second on a shared machine, so every apply iteration
// is paired with a plain copy made just before it, and the ratio uses those pairs.
// ratio_best compares the fastest apply with the fastest copy, the least disturbed of each.
struct Paired {
  double apply = 0, copy = 0;
  double best_apply = 1e300, best_copy = 1e300;
  void add(double apply_seconds, double copy_seconds) {
    apply += apply_seconds;
    copy += copy_seconds;
    best_apply = std::min(best_apply, apply_seconds);
    best_copy = std::min(best_copy, copy_seconds);
  }
};

void add_ratio(benchmark::State& state, const Paired& paired) {
  if (g_hash_seconds == 0) g_hash_seconds = hash_release();
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["paired_copy_s"] = paired.copy / iterations;
  state.counters["hash_s"] = g_hash_seconds;
  state.counters["ratio"] = paired.apply / (paired.copy + g_hash_seconds * iterations);
  state.counters["ratio_best"] = paired.best_apply / (paired.best_copy + g_hash_seconds);
}

void BM_Blake3(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const double seconds = hash_release();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  g_hash_seconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(g_release->bytes * state.iterations()));
}

void BM_PlainCopy(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(measure_copy_once());
  state.SetBytesProcessed(static_cast<std::int64_t>(g_release->bytes * state.iterations()));
}

// (a) Repair of an intact install: every chunk is read from the folder, verified, staged, moved in.
void BM_RepairIntact(benchmark::State& state) {
  const long rss_before = peak_rss_kib();
  Paired paired;
  MemoryFetcher fetch;
  for (auto _ : state) {
    const double copy_seconds = measure_copy_once();
    const auto start = Clock::now();
    auto done = vorn_update::apply_plan(g_release->folder, g_release->manifest, true, fetch);
    const double seconds = seconds_since(start);
    if (!done || fetch.calls != 0) {
      state.SkipWithError("the repair failed or downloaded");
      return;
    }
    state.SetIterationTime(seconds);
    paired.add(seconds, copy_seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(g_release->bytes * state.iterations()));
  add_memory_counters(state, rss_before);
  add_ratio(state, paired);
}

// (b) First install from the in-memory server; the time spent generating the chunks (the
// "network") is left out of the ratio and shown as fetch_s.
void BM_FirstInstall(benchmark::State& state) {
  const long rss_before = peak_rss_kib();
  Paired paired;
  double fetch_total = 0;
  std::size_t largest = 0;
  for (auto _ : state) {
    const double copy_seconds = measure_copy_once();
    fs::remove_all(g_release->folder);
    fs::remove(vorn_update::sibling_path(g_release->folder, "json"));
    MemoryFetcher fetch;
    const auto start = Clock::now();
    auto done = vorn_update::apply_plan(g_release->folder, g_release->manifest, false, fetch);
    const double seconds = seconds_since(start);
    if (!done) {
      state.SkipWithError("the install failed");
      return;
    }
    state.SetIterationTime(seconds);
    paired.add(seconds - fetch.seconds, copy_seconds);
    fetch_total += fetch.seconds;
    largest = std::max(largest, fetch.largest);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(g_release->bytes * state.iterations()));
  state.counters["fetch_s"] = fetch_total / iterations;
  state.counters["largest_chunk_buffer_MiB"] = static_cast<double>(largest) / (1 << 20);
  add_memory_counters(state, rss_before);
  add_ratio(state, paired);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::uint64_t bytes = std::max<std::uint64_t>(1, env_number("VORN_BENCH_BYTES", 1ull << 30));
  const auto iterations = static_cast<benchmark::IterationCount>(std::max<std::uint64_t>(1, env_number("VORN_BENCH_ITERATIONS", 3)));
  g_release = make_release(bytes);
  std::fprintf(stderr, "release: %llu bytes in %zu files under %s\n", static_cast<unsigned long long>(bytes),
               g_release->manifest.files.size(), g_release->root.c_str());

  for (auto [name, fn] : {std::pair{"blake3", &BM_Blake3}, std::pair{"plain_copy_fsync", &BM_PlainCopy},
                          std::pair{"apply_repair_intact", &BM_RepairIntact},
                          std::pair{"apply_first_install", &BM_FirstInstall}}) {
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ec;
  fs::remove_all(g_release->root, ec);
  delete g_release;
  return 0;
}
