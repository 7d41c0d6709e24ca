// Shaping cost per frame: 40 short labels, from the cache and shaped anew.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/text_system.hpp"

namespace {

// Measures shaping through one text system shared by the benchmarks: 40 labels at a fixed size,
// the same labels at a size that grows each frame, and a paragraph whose wrap width grows each
// frame. Every simulated frame closes with end_frame().
std::vector<std::uint8_t> font(const char* name) {
  std::ifstream in(std::string(VORN_ASSETS_DIR) + "/fonts/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

kit::TextSystem& text_system() {
  static kit::TextSystem ts;
  // The static initialiser loads the fonts once, on the first call. Callers fetch the system
  // before their timed loop, so file reading is not measured.
  static bool loaded = ts.add_fonts({font("Barlow-Medium.ttf"), font("Barlow-SemiBold.ttf")}).has_value();
  (void)loaded;
  return ts;
}

std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) out.push_back("Label number " + std::to_string(i) + " OK");
  return out;
}

void shape_frame(kit::TextSystem& ts, const std::vector<std::string>& texts, float size) {
  for (const auto& t : texts) {
    // One run covers the whole label, its length counted in bytes.
    kit::TextRun r{t.size(), {"Barlow", 500}, kit::Rgba::white(), std::nullopt};
    benchmark::DoNotOptimize(ts.shape_line(t, size, {&r, 1}));
  }
  ts.end_frame();
}

void BM_Text_FrameOf40CachedLines(benchmark::State& state) {
  auto& ts = text_system();
  auto texts = labels();
  // Text and size repeat exactly, so after the first frame the lines can come from the cache.
  for (auto _ : state) shape_frame(ts, texts, 17);
}
BENCHMARK(BM_Text_FrameOf40CachedLines);

void BM_Text_FrameOf40NewLines(benchmark::State& state) {
  auto& ts = text_system();
  auto texts = labels();
  float size = 10;
  for (auto _ : state) shape_frame(ts, texts, size += 0.001f);  // a new size: nothing cached
}
BENCHMARK(BM_Text_FrameOf40NewLines);

void BM_Text_WrapParagraph(benchmark::State& state) {
  auto& ts = text_system();
  const std::string text =
      "Your recovery code lets you back into your account if you lose your password. Keep it somewhere safe; "
      "it is shown only once.";
  float width = 300;
  // Only the width changes, 300.001 and then 300.002, so each pass asks for a wrap not requested
  // just before.
  for (auto _ : state) {
    kit::TextRun r{text.size(), {"Barlow", 500}, kit::Rgba::white(), std::nullopt};
    benchmark::DoNotOptimize(ts.shape_text(text, 16, {&r, 1}, width += 0.001f));
    ts.end_frame();
  }
}
BENCHMARK(BM_Text_WrapParagraph);

}  // namespace
BENCHMARK_MAIN();
