// Draws a Scene with OpenGL 3.3 core (through libepoxy) into the default framebuffer of the
// current context.
//
// Everything is antialiased analytically (signed distance fields in the fragment shaders).
// Paths are cut into pieces (triangles, and pairs of triangles sharing an edge as convex quads),
// each covering a pixel by the product of its edges' distance ramps; a run of consecutive paths
// is drawn front to back into a coverage layer at the framebuffer's size, where each pixel takes
// no more than full coverage, and that layer is laid over the frame with the run's alpha and
// clip. So shared and overlapping edges leave no seams, and a translucent path (a run of its
// own) takes its colour once per pixel. Opacity layers are plain offscreen textures laid over
// with their opacity. Programs are built at their first use.
//
// The frame is kept in an offscreen texture and copied to the window. Each primitive is known by
// a hash of what it draws; where a frame's primitives differ from the last frame's (on a grid
// of 16-pixel tiles), those tiles alone are drawn anew, masked by the depth buffer, so a frame
// costs in proportion to what changed. A texture upload or a change of paint order redraws all.
// The window's own framebuffer needs no multisampling, depth or stencil. Clips, rounded or not, are evaluated per fragment. Scene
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
  std::size_t draw_calls = 0;  // instanced draws, path runs and layer composites of the last frame
  std::size_t primitives = 0;  // primitives drawn (after culling); path pieces for paths
  std::size_t gl_errors = 0;   // GL errors raised while it was drawn
  std::size_t redrawn_pixels = 0;  // pixels drawn anew (the rest kept from the frame before)
  bool freed_targets = false;  // window-sized targets left unused for a while were freed
};

namespace gpu {
struct Batch;
}

class GlRenderer {
 public:
  // For the GL context current on this thread; fails without a 3.3 context or when a shader
  // does not compile. The renderer must be destroyed while that context is current.
  static std::expected<std::unique_ptr<GlRenderer>, std::string> create();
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
