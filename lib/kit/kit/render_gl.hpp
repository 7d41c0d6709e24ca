// Draws a Scene with OpenGL 3.3 core (through libepoxy) into the default framebuffer of the
// current context.
//
// Everything is antialiased analytically (signed distance fields in the fragment shaders),
// except paths: each run of consecutive paths is drawn into an offscreen layer at twice the
// device resolution, 4x multisampled (a stencil keeps a stroke to one coverage per sample),
// whose samples are averaged as it is laid over the frame, in paint order. Opacity layers are
// plain offscreen textures laid over with their opacity. So the window's own framebuffer needs
// no multisampling, depth or stencil. Clips, rounded or not, are evaluated per fragment. Scene
// colours are straight alpha; the shaders premultiply, and blending is (ONE,
// ONE_MINUS_SRC_ALPHA). Quad edges and clips snap to device pixels; sprites are drawn where
// they are put (glyph and icon placement on the pixel grid is the window's business).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "kit/atlas.hpp"
#include "kit/geometry.hpp"
#include "kit/scene.hpp"

namespace kit {

// Sets the SDL GL attributes the renderer expects (3.3 core, double-buffered RGB8, no depth,
// stencil or multisampling). The window calls it after SDL_Init and before SDL_CreateWindow.
void set_gl_attributes();

struct RenderStats {
  std::size_t draw_calls = 0;  // instanced draws, path draws and layer composites of the last frame
  std::size_t primitives = 0;  // primitives drawn (after culling)
  std::size_t gl_errors = 0;   // GL errors raised while it was drawn
};

namespace gpu {
struct Batch;
}

class GlRenderer {
 public:
  // For the GL context current on this thread; fails without a 3.3 context or when a shader
  // does not compile. The renderer must be destroyed while that context is current.
  // Paths are multisampled with up to `path_samples` samples (fewer where GL offers fewer; 0 or
  // 1: none).
  static std::expected<std::unique_ptr<GlRenderer>, std::string> create(int path_samples = 4);
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Clears and draws the scene in paint order. Scene coordinates are logical pixels; the
  // framebuffer is the current window's drawable (logical_size x scale_factor when there is
  // no SDL window). Does not swap.
  void draw(const Scene& scene, Size logical_size, float scale_factor, Rgba clear_color);

  // RGBA bytes of a rectangle of the back buffer, rows top-down, in device pixels from the
  // top-left corner. For tests and screenshots; call before the swap.
  std::vector<std::uint8_t> read_pixels(int x, int y, int w, int h);

  // Glyph coverage and SVG masks go to the alpha atlas; images to the RGBA one.
  Atlas& alpha_atlas() { return alpha_atlas_; }
  Atlas& rgba_atlas() { return rgba_atlas_; }

  const RenderStats& last_stats() const { return stats_; }

  struct Gl;  // GL object names, defined with the implementation

 private:
  GlRenderer();
  void draw_paths(const gpu::Batch& batch);
  Atlas alpha_atlas_;
  Atlas rgba_atlas_;
  std::unique_ptr<Gl> gl_;
  RenderStats stats_;
};

}  // namespace kit
