// A real 320x240 SDL window with a GL 3.3 core context and a renderer, for the render tests.
// Needs an X display (CTest runs these under Xvfb).
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "kit/render_gl.hpp"

namespace kit::test {

struct Px {
  int r = 0, g = 0, b = 0, a = 0;
  friend std::ostream& operator<<(std::ostream& os, Px p) {
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
  }
};

// An opaque colour in 0..255.
inline Px px(Rgba c) {
  return {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)),
          int(std::lround(c.a * 255))};
}

// Straight colour `top` at coverage `alpha` over opaque `under`.
inline Px over(Rgba top, float alpha, Rgba under) {
  float a = top.a * alpha;
  return px({top.r * a + under.r * (1 - a), top.g * a + under.g * (1 - a), top.b * a + under.b * (1 - a), 1});
}

inline ::testing::AssertionResult near(Px got, Px want, int tol) {
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want << " within " << tol;
}

class GlWindowTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;
  static constexpr Rgba kBackground = Rgba::hex(0x102030ff);

  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    set_gl_attributes();
    window_ = SDL_CreateWindow("render test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(context_, nullptr) << SDL_GetError();
    auto r = GlRenderer::create();
    ASSERT_TRUE(r.has_value()) << r.error();
    renderer_ = std::move(*r);
  }

  void TearDown() override {
    renderer_.reset();
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Draws and keeps the whole back buffer for at().
  void draw(const Scene& scene, float scale = 1, Rgba clear = kBackground) {
    renderer_->draw(scene, {kWidth / scale, kHeight / scale}, scale, clear);
    frame_ = renderer_->read_pixels(0, 0, kWidth, kHeight);
    ASSERT_EQ(frame_.size(), std::size_t(kWidth) * kHeight * 4);
  }

  Px at(int x, int y) const {
    const std::uint8_t* p = &frame_[(std::size_t(y) * kWidth + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  GlRenderer& renderer() { return *renderer_; }
  // A fresh renderer in place of the current one (nothing built or uploaded yet).
  void recreate_renderer() {
    renderer_.reset();
    auto r = GlRenderer::create();
    ASSERT_TRUE(r.has_value()) << r.error();
    renderer_ = std::move(*r);
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  std::unique_ptr<GlRenderer> renderer_;
  std::vector<std::uint8_t> frame_;
};

}  // namespace kit::test
