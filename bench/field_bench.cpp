// Google Benchmark of the field's per-keystroke work on long contents (not a test): one typed
// character, one Backspace, a grapheme step and the UTF-16 conversion the input method asks for
// after every edit. Each walks the content from one end, so the time grows with its length.
//   ./field_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "field/field.hpp"
#include "field/text_units.hpp"
#include "kit/app.hpp"

namespace fld = vorn_launcher::field;

namespace {

// Mixed text: ASCII, a two-byte letter, a decomposed accent and an emoji with a skin tone.
std::string content_of(std::size_t clusters) {
  static const char* const parts[] = {"a", "\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"};
  std::string s;
  for (std::size_t i = 0; i < clusters; ++i) s += parts[i % 4];
  return s;
}

struct Rig {
  std::unique_ptr<kit::App> app;
  std::optional<kit::Entity<fld::Field>> field;
  explicit Rig(std::size_t clusters) {
    kit::AppOptions o;
    o.video = false;
    o.background_threads = 1;
    app = std::move(*kit::App::create(std::move(o)));
    field = app->new_entity<fld::Field>([](fld::Field::Cx& cx) { return fld::Field("Username", false, cx); });
    field->update(*app, [&](fld::Field& f, fld::Field::Cx&) {
      f.content = std::make_shared<const std::string>(content_of(clusters));
      f.selected_range = {f.content->size(), f.content->size()};
    });
  }
};

void BM_TypeAtTheEnd(benchmark::State& state) {
  Rig rig(std::size_t(state.range(0)));
  for (auto _ : state) {
    rig.field->update(*rig.app, [](fld::Field& f, fld::Field::Cx& cx) {
      f.replace_text_in_range(std::nullopt, "x", cx);
      f.backspace({}, cx);
    });
  }
}
BENCHMARK(BM_TypeAtTheEnd)->Arg(64)->Arg(1024)->Arg(16384);

void BM_PreviousBoundaryAtTheEnd(benchmark::State& state) {
  const std::string s = content_of(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fld::previous_grapheme(s, s.size()));
}
BENCHMARK(BM_PreviousBoundaryAtTheEnd)->Arg(64)->Arg(1024)->Arg(16384);

void BM_SelectionToUtf16(benchmark::State& state) {
  const std::string s = content_of(std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fld::utf16_units_before(s, s.size()));
}
BENCHMARK(BM_SelectionToUtf16)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
