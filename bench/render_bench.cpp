// GPU renderer cost of the launcher's heaviest frame in a 960x600 window: a full-window backdrop
// image, the drifting sprites (~14,000 path triangles in 24 colours), 40 runs of glyph sprites and
// 20 rounded panels with borders and shadows. Two scenes are built whose drift lies a pixel
// apart; each iteration draws the other one + glFinish, so the drift's tiles are drawn anew
// every time, as while the drift runs (the renderer keeps what did not change). Time is wall time (Mesa's llvmpipe rasterises on its own threads; the CPU
// column is the calling thread alone), fps is frames per wall-clock second.
//
//   VORN_BENCH_TRIANGLES  path triangles of the drift (default 14000)
//
// Needs an X display:
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1280x800x24' build-render/bench/render_bench

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "kit/render_gl.hpp"
#include "render/frame.hpp"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 600;

struct Gl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::unique_ptr<kit::GlRenderer> renderer;
};
Gl* g_gl = nullptr;

kit::AtlasTile backdrop_tile(kit::GlRenderer& r) {
  std::vector<std::uint8_t> px(std::size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * kWidth + x) * 4];
      p[0] = std::uint8_t(x * 255 / kWidth), p[1] = std::uint8_t(y * 255 / kHeight), p[2] = 90, p[3] = 255;
    }
  return r.rgba_atlas().insert({kit::AtlasKey::Source::Image, 1}, kWidth, kHeight, px);
}

// 24 colours (8 per layer), each one path of rotated 16x16-grid cells, as the drift background
// gathers them.
void add_drift(kit::Scene& scene, int triangles, float shift) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 1);
  const int paths = 24;
  int per_path = triangles / paths / 2;  // cells per path
  for (int p = 0; p < paths; ++p) {
    kit::Path path;
    path.color = {u(rng), u(rng), u(rng), 1};
    int layer = p / 8;
    float cell = (26.0f + 19.0f * float(layer * layer)) / 16.0f * 0.8f;
    for (int c = 0; c < per_path; ++c) {
      if (c == 0) path.vertices.reserve(std::size_t(per_path) * 6);
      // Cells of turned sprites scattered over the window.
      float cx = u(rng) * kWidth + shift, cy = u(rng) * kHeight, angle = u(rng) * 6.283f;
      float x0 = (float(c % 16) - 8) * cell, y0 = (float((c / 16) % 16) - 8) * cell;
      float x1 = x0 + cell * (1 + float(c % 3)), y1 = y0 + cell;
      float cs = std::cos(angle), sn = std::sin(angle);
      auto R = [&](float a, float b) { return kit::Point{cx + a * cs - b * sn, cy + a * sn + b * cs}; };
      path.vertices.insert(path.vertices.end(), {R(x0, y0), R(x1, y0), R(x1, y1), R(x0, y0), R(x1, y1), R(x0, y1)});
    }
    scene.push(std::move(path));
  }
}

std::vector<kit::AtlasTile> glyph_tiles(kit::GlRenderer& r) {
  std::vector<kit::AtlasTile> tiles;
  std::mt19937 rng(5);
  for (std::uint64_t g = 0; g < 64; ++g) {
    int w = 8 + int(g % 9), h = 18;
    std::vector<std::uint8_t> cov(std::size_t(w) * h);
    for (auto& c : cov) c = std::uint8_t(rng() & 0xff);
    tiles.push_back(r.alpha_atlas().insert({kit::AtlasKey::Source::Glyph, g, 18}, w, h, cov));
  }
  return tiles;
}

struct Load {
  bool backdrop = true;
  bool drift = true;
  bool ui = true;
};

kit::Scene heaviest_frame(kit::GlRenderer& r, Load load, float shift = 0) {
  kit::Scene scene;
  if (load.backdrop) {
    kit::PolychromeSprite bg;
    bg.bounds = {{0, 0}, {float(kWidth), float(kHeight)}};
    bg.tile = backdrop_tile(r);
    scene.push(bg);
  }
  if (load.drift) {
    const char* n = std::getenv("VORN_BENCH_TRIANGLES");
    add_drift(scene, n ? std::max(48, std::atoi(n)) : 14000, shift);
  }
  if (!load.ui) return scene;
  std::vector<kit::AtlasTile> glyphs = glyph_tiles(r);
  // 20 panels, each with its shadow and two runs of text on it.
  for (int i = 0; i < 20; ++i) {
    kit::Bounds b{{40.0f + float(i % 5) * 180, 60.0f + float(i / 5) * 130}, {160, 110}};
    kit::Shadow sh;
    sh.bounds = b;
    sh.radii = kit::Corners::all(6);
    sh.shadow = {kit::Rgba::black(0.5f), {0, 8}, 24, 0};
    scene.push(sh);
    kit::Quad q;
    q.bounds = b;
    q.radii = kit::Corners::all(6);
    q.background = kit::Background::solid(kit::Rgba::hex(0x1b2333f0));
    q.border_color = kit::Rgba::hex(0xffffff22);
    q.border_widths = kit::Edges<float>::all(1);
    scene.push(q);
    for (int run = 0; run < 2; ++run) {
      float x = b.left() + 10, y = b.top() + 14 + float(run) * 40;
      for (int k = 0; k < 16; ++k) {
        kit::MonochromeSprite s;
        s.tile = glyphs[std::size_t((i * 7 + run * 3 + k) % 64)];
        s.bounds = {{x, y}, {s.tile.uv.size.width, s.tile.uv.size.height}};
        s.color = kit::Rgba::hex(0xe8ecf4ff);
        x += s.tile.uv.size.width;
        scene.push(s);
      }
    }
  }
  return scene;
}

void run_frames(benchmark::State& state, Load load) {
  kit::GlRenderer& r = *g_gl->renderer;
  const kit::Scene scenes[2] = {heaviest_frame(r, load), heaviest_frame(r, load, 1)};
  std::size_t n = 0, redrawn = 0;
  for (auto _ : state) {
    r.draw(scenes[n++ % 2], {float(kWidth), float(kHeight)}, 1, kit::Rgba::hex(0x161d2cff));
    glFinish();
    redrawn += r.last_stats().redrawn_pixels;
  }
  state.counters["redrawn_share"] = n ? double(redrawn) / double(n) / (kWidth * kHeight) : 0;
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["draw_calls"] = double(r.last_stats().draw_calls);
  state.counters["primitives"] = double(r.last_stats().primitives);
  // The frame once on screen, so a person watching the Xvfb server sees what was measured.
  SDL_GL_SwapWindow(g_gl->window);
}

void BM_HeaviestFrame(benchmark::State& state) { run_frames(state, {}); }
void BM_DriftPathsOnly(benchmark::State& state) { run_frames(state, {false, true, false}); }
void BM_BackdropAndUiWithoutPaths(benchmark::State& state) { run_frames(state, {true, false, true}); }

// The renderer's own CPU share of a frame: the scene turned into instance and vertex arrays.
void BM_HeaviestFrameConversionOnly(benchmark::State& state) {
  kit::Scene scene = heaviest_frame(*g_gl->renderer, {});
  kit::gpu::Frame frame;
  for (auto _ : state) {
    frame.build(scene, 1, kWidth, kHeight);
    benchmark::DoNotOptimize(frame.path_pieces.data());
  }
}

BENCHMARK(BM_HeaviestFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriftPathsOnly)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackdropAndUiWithoutPaths)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaviestFrameConversionOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  kit::set_gl_attributes();
  Gl gl;
  gl.window = SDL_CreateWindow("render bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  gl.context = gl.window ? SDL_GL_CreateContext(gl.window) : nullptr;
  if (!gl.context) {
    std::fprintf(stderr, "no GL window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetSwapInterval(0);
  auto r = kit::GlRenderer::create();
  if (!r) {
    std::fprintf(stderr, "renderer: %s\n", r.error().c_str());
    return 1;
  }
  gl.renderer = std::move(*r);
  benchmark::AddCustomContext("gl_renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  g_gl = &gl;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gl.renderer.reset();
  SDL_GL_DeleteContext(gl.context);
  SDL_DestroyWindow(gl.window);
  SDL_Quit();
  return 0;
}
