#include "kit/render_gl.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "frame.hpp"
#include "shaders.hpp"

namespace kit {

// Must run before the window is created, because SDL reads these attributes when it picks the
// pixel format and context. No depth or stencil bits are asked for: batches are drawn back to
// front, and the only stencil in use belongs to the offscreen path layer.
void set_gl_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  // Paths are antialiased in their own shaders; the window's buffer stays single-sampled.
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
}

using namespace gpu;

namespace {

// Scissors the device-pixel box, widened to whole pixels (GL rows are bottom-up).
void scissor_box(Box area, int fb_h) {
  int x0 = int(std::floor(area.l)), y0 = int(std::floor(area.t));
  int x1 = int(std::ceil(area.r)), y1 = int(std::ceil(area.b));
  glScissor(x0, fb_h - y1, x1 - x0, y1 - y0);
}

// Component counts of the per-instance attributes, in location order.
constexpr std::array<std::initializer_list<int>, 4> kLayouts = {{
    {4, 4, 4, 4, 4, 1, 4, 4, 4},     // shadow
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4},  // quad
    {4, 4, 4, 4, 4, 1, 4},           // mono
    {4, 4, 4, 4, 4, 1, 4},           // poly
}};
// Indexed by Kind, like kLayouts. Each instance struct must hold its floats in the order of its
// layout row with no gaps between them, since point_instances finds an attribute by adding up the
// sizes of those before it.
constexpr std::array<std::size_t, 4> kStrides = {sizeof(ShadowInstance), sizeof(QuadInstance), sizeof(MonoInstance),
                                                 sizeof(PolyInstance)};

}  // namespace

// A texture with a framebuffer drawing into it.
struct Target {
  // Zero means not made yet. The struct does not free its names when destroyed, so whoever holds
  // one must call free_target.
  GLuint fbo = 0, tex = 0;
  int w = 0, h = 0;
};

struct GlRenderer::Gl {
  struct Program {
    GLuint id = 0;
    GLint viewport = -1;
    bool failed = false;  // did not build: its primitives are not drawn
  };
  struct Composite {
    Program program;
    GLint opacity = -1;
  };
  struct PathComposite {
    Program program;
    GLint alpha = -1, clip = -1, clip_radii = -1;
  };
  // Programs are built at their first use: a frame without shadows or paths builds none of theirs.
  std::array<Program, kKinds> programs;
  Composite composite;  // lays an opacity layer over the frame
  Program copy;  // the kept frame to the window
  PathComposite path_composite;  // lays the path coverage layer over the frame
  std::array<GLuint, kKinds> vao{};
  std::array<GLuint, kKinds> vbo{};
  // What each buffer holds: an instance array equal to the last frame's is not sent again.
  std::array<std::vector<std::uint8_t>, kKinds> uploaded;
  bool partial = false;  // this frame redraws only `dirty_rects`
  struct Damage {
    Program program;
    GLint color = -1;
    GLuint vao = 0, vbo = 0;
  };
  Damage damage;
  // The frame is drawn into `canvas`, which keeps it from frame to frame, and copied to the
  // window: a frame redraws only the pixels where what it draws differs from the frame before.
  // Every instance drawn then carries the rectangle it may touch (no depth or stencil test,
  // which a software GL would build a second set of shaders for).
  Target canvas;
  std::vector<Mark> last_marks;  // the frame on the canvas
  bool canvas_valid = false;
  Rgba last_clear{};
  std::uint64_t last_atlas_changes = 0;
  std::unordered_map<std::uint64_t, std::pair<int, int>> look_counts;  // scratch: in the last frame, in this one
  std::vector<std::uint64_t> stable_old, stable_new;  // scratch
  std::vector<std::uint8_t> dirty_tiles;  // scratch
  std::vector<float> dirty_rects;  // scratch
  std::vector<Box> dirty_boxes;  // scratch
  // Paths are drawn into this layer at the framebuffer's size: colour weighted by coverage, and
  // the coverage in alpha.
  Target path_layer;
  bool path_layer_ok = false;
  bool path_layer_reported = false;
  // Opacity layers by nesting depth, and the framebuffers being drawn into (innermost last).
  // Layers serve fades that come and go: one left unused for a while is freed (a window-sized
  // texture each), to be made again when next needed.
  std::vector<Target> layers;
  std::uint64_t frames_without_layers = 0;
  static constexpr std::uint64_t kLayerKeepFrames = 60;
  std::vector<GLuint> targets;
  int fb_w = 0, fb_h = 0;
  bool gl_error_reported = false;
  std::size_t* gl_errors = nullptr;  // the frame's count

  Frame frame;  // reused from frame to frame

  ~Gl() {
    for (auto& p : programs) glDeleteProgram(p.id);
    glDeleteProgram(composite.program.id);
    glDeleteProgram(path_composite.program.id);
    glDeleteProgram(copy.id);
    glDeleteVertexArrays(GLsizei(vao.size()), vao.data());
    glDeleteBuffers(GLsizei(vbo.size()), vbo.data());
    glDeleteProgram(damage.program.id);
    glDeleteVertexArrays(1, &damage.vao);
    glDeleteBuffers(1, &damage.vbo);
    free_targets();
  }

  void free_targets() {
    free_target(canvas);
    free_target(path_layer);
    for (Target& t : layers) free_target(t);
    layers.clear();
    canvas_valid = false;
    path_layer_ok = false;
  }

  // The canvas follows the framebuffer's size; the other targets go with it and are made again
  // when next needed.
  bool ensure_canvas() {
    if (canvas.fbo && canvas.w == fb_w && canvas.h == fb_h) return true;
    free_targets();
    canvas = plain_target(fb_w, fb_h);
    glBindTexture(GL_TEXTURE_2D, canvas.tex);  // read texel for texel by the copy
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }

  bool ensure_damage_program() {
    if (damage.program.id) return ensure_rects();
    if (!build(damage.program, "damage", shaders::kDamageVs, shaders::kDamageFs)) return false;
    damage.color = glGetUniformLocation(damage.program.id, "u_color");
    return ensure_rects();
  }

  // Rectangles an instance each, for the damage, the composites and the clears.
  bool ensure_rects() {
    if (damage.vao) return true;
    glGenVertexArrays(1, &damage.vao);
    glGenBuffers(1, &damage.vbo);
    glBindVertexArray(damage.vao);
    glBindBuffer(GL_ARRAY_BUFFER, damage.vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribDivisor(0, 1);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glBindVertexArray(0);
    return true;
  }

  // The pixels to redraw, as rectangles on a grid of 16-pixel tiles, from the marks of this
  // frame and the last. False when the whole frame is to be drawn: nothing to compare with, or
  // primitives that stayed the same changed their order.
  static constexpr int kTile = 16;
  bool find_damage(const std::vector<Mark>& now) {
    look_counts.clear();
    for (const Mark& m : last_marks) ++look_counts[m.look].first;
    for (const Mark& m : now) ++look_counts[m.look].second;
    // A look drawn as often in both frames stays; any other is drawn anew where it was and is.
    auto stays = [&](std::uint64_t look) {
      const auto& c = look_counts[look];
      return c.first == c.second;
    };
    const int tw = (fb_w + kTile - 1) / kTile, th = (fb_h + kTile - 1) / kTile;
    dirty_tiles.assign(std::size_t(tw) * th, 0);
    std::size_t dirty = 0;
    auto touch = [&](Box a) {
      if (a.empty()) return;
      int x0 = std::max(0, int(std::floor(a.l)) / kTile), y0 = std::max(0, int(std::floor(a.t)) / kTile);
      int x1 = std::min(tw - 1, int(std::ceil(a.r)) / kTile), y1 = std::min(th - 1, int(std::ceil(a.b)) / kTile);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          std::uint8_t& t = dirty_tiles[std::size_t(y) * tw + x];
          dirty += t == 0;
          t = 1;
        }
    };
    stable_old.clear();
    stable_new.clear();
    for (const Mark& m : last_marks) {
      if (stays(m.look)) stable_old.push_back(m.look);
      else touch(m.area);
    }
    for (const Mark& m : now) {
      if (stays(m.look)) stable_new.push_back(m.look);
      else touch(m.area);
    }
    if (stable_old != stable_new) return false;
    dirty_rects.clear();
    // Runs of dirty tiles along each row of tiles.
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw;) {
        if (!dirty_tiles[std::size_t(y) * tw + x]) {
          ++x;
          continue;
        }
        int end = x;
        while (end < tw && dirty_tiles[std::size_t(y) * tw + end]) ++end;
        dirty_rects.insert(dirty_rects.end(), {float(x * kTile), float(y * kTile), float((end - x) * kTile), float(kTile)});
        x = end;
      }
    }
    // Most of the window changed: drawing it all costs less than masking.
    return dirty * 10 < std::size_t(tw) * th * 7;
  }

  // Resetting to an empty Target makes a second call harmless and makes the size checks treat the
  // target as missing.
  static void free_target(Target& t) {
    glDeleteFramebuffers(1, &t.fbo);
    glDeleteTextures(1, &t.tex);
    t = {};
  }

  // A program failing to build is a fault of the renderer: said once, counted with the frame.
  bool build(Program& p, const char* name, const char* vs, const char* fs) {
    if (p.id) return true;
    if (p.failed) return false;
    auto program = shaders::build_program(name, vs, fs);
    if (!program) {
      p.failed = true;
      std::fprintf(stderr, "kit: %s\n", program.error().c_str());
      if (gl_errors) ++*gl_errors;
      return false;
    }
    p.id = *program;
    p.viewport = glGetUniformLocation(p.id, "u_viewport");
    glUseProgram(p.id);
    GLint sampler = glGetUniformLocation(p.id, "u_atlas");
    if (sampler < 0) sampler = glGetUniformLocation(p.id, "u_layer");
    if (sampler >= 0) glUniform1i(sampler, 0);
    return true;
  }

  bool ensure_program(Kind kind) {
    static constexpr struct {
      const char* name;
      const char* const* vs;
      const char* const* fs;
    } sources[kKinds] = {
        {"shadow", &shaders::kShadowVs, &shaders::kShadowFs},
        {"quad", &shaders::kQuadVs, &shaders::kQuadFs},
        {"monochrome sprite", &shaders::kMonoVs, &shaders::kMonoFs},
        {"polychrome sprite", &shaders::kPolyVs, &shaders::kPolyFs},
        {"path", &shaders::kPathVs, &shaders::kPathFs},
    };
    const auto& src = sources[std::size_t(kind)];
    return build(programs[std::size_t(kind)], src.name, *src.vs, *src.fs);
  }

  bool ensure_composite() {
    if (composite.program.id) return true;
    if (!build(composite.program, "layer composite", shaders::kCompositeVs, shaders::kCompositeFs)) return false;
    composite.opacity = glGetUniformLocation(composite.program.id, "u_opacity");
    return true;
  }

  bool ensure_path_composite() {
    PathComposite& c = path_composite;
    if (c.program.id) return true;
    if (!build(c.program, "path composite", shaders::kCompositeVs, shaders::kPathCompositeFs)) return false;
    c.alpha = glGetUniformLocation(c.program.id, "u_alpha");
    c.clip = glGetUniformLocation(c.program.id, "u_clip");
    c.clip_radii = glGetUniformLocation(c.program.id, "u_clip_radii");
    return true;
  }

  // The path layer follows the framebuffer's size; its completeness is checked each time it is
  // made. Where it cannot be made, paths are not drawn (said once).
  void ensure_path_layer() {
    if (path_layer.fbo && path_layer.w == fb_w && path_layer.h == fb_h) return;
    free_target(path_layer);
    path_layer = plain_target(fb_w, fb_h);
    path_layer_ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, targets.empty() ? 0 : targets.back());
    if (!path_layer_ok && !path_layer_reported) std::fprintf(stderr, "kit: no path layer; paths are not drawn\n");
    path_layer_reported = path_layer_reported || !path_layer_ok;
  }

  // An RGBA8 texture with linear filtering and a framebuffer on it; leaves the framebuffer bound.
  static Target plain_target(int w, int h) {
    Target t;
    t.w = w;
    t.h = h;
    glGenTextures(1, &t.tex);
    glBindTexture(GL_TEXTURE_2D, t.tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }

  // The opacity layer of a nesting depth, at the framebuffer's size.
  Target& layer_at(std::size_t depth) {
    // Growing the vector moves its elements, so a reference returned earlier does not survive a
    // call for a new, deeper level. That is why `targets` keeps framebuffer names and not
    // references.
    if (layers.size() <= depth) layers.resize(depth + 1);
    Target& t = layers[depth];
    // A reused layer still holds old pixels; LayerBegin clears the area it needs before drawing.
    if (t.fbo && t.w == fb_w && t.h == fb_h) return t;
    free_target(t);
    t = plain_target(fb_w, fb_h);
    return t;
  }

  static void whole_pixels(Box area, int& x0, int& y0, int& x1, int& y1) {
    x0 = int(std::floor(area.l)), y0 = int(std::floor(area.t));
    x1 = int(std::ceil(area.r)), y1 = int(std::ceil(area.b));
  }

  // The rectangles (x, y, w, h) to lay a layer over within `area`: all of it, or on a frame
  // that redraws only some tiles, its parts in them.
  std::vector<float> area_rects;  // scratch
  void draw_over(Box area, bool partial) {
    area_rects.clear();
    int x0, y0, x1, y1;
    whole_pixels(area, x0, y0, x1, y1);
    const Box whole{float(x0), float(y0), float(x1), float(y1)};
    if (!partial) {
      area_rects.insert(area_rects.end(), {whole.l, whole.t, whole.r - whole.l, whole.b - whole.t});
    } else {
      for (std::size_t i = 0; i < dirty_rects.size(); i += 4) {
        const Box r{dirty_rects[i], dirty_rects[i + 1], dirty_rects[i] + dirty_rects[i + 2],
                    dirty_rects[i + 1] + dirty_rects[i + 3]};
        const Box m = r.meet(whole);
        if (!m.empty()) area_rects.insert(area_rects.end(), {m.l, m.t, m.r - m.l, m.b - m.t});
      }
    }
    if (area_rects.empty()) return;
    glBindVertexArray(damage.vao);
    glBindBuffer(GL_ARRAY_BUFFER, damage.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(area_rects.size() * sizeof(float)), area_rects.data(), GL_STREAM_DRAW);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(area_rects.size() / 4));
  }

  // Lays an opacity layer's texture over the current target within `area` (device pixels).
  void composite_over(GLuint texture, float opacity, Box area, bool partial) {
    if (!ensure_composite() || !ensure_rects()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, targets.back());
    glViewport(0, 0, fb_w, fb_h);
    glUseProgram(composite.program.id);
    glUniform2f(composite.program.viewport, float(fb_w), float(fb_h));
    glUniform1f(composite.opacity, opacity);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    draw_over(area, partial);
  }

  // The kept frame, texel for texel, to the window's back buffer: drawn by a plain copy program
  // rather than blitted. A software GL (llvmpipe) builds shaders of its own for its first blit,
  // which took longer than the rest of the first frame's drawing; this program costs as little
  // as the blit on later frames.
  void copy_canvas_to_window() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!build(copy, "frame copy", shaders::kCopyVs, shaders::kCopyFs) || !ensure_rects()) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, canvas.fbo);
      glBlitFramebuffer(0, 0, fb_w, fb_h, 0, 0, fb_w, fb_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      return;
    }
    glViewport(0, 0, fb_w, fb_h);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(copy.id);
    glUniform2f(copy.viewport, float(fb_w), float(fb_h));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, canvas.tex);
    draw_over(Box{0, 0, float(fb_w), float(fb_h)}, false);
    glEnable(GL_BLEND);
  }

  bool use(Kind kind) {
    if (!ensure_program(kind)) return false;
    const Program& p = programs[std::size_t(kind)];
    glUseProgram(p.id);
    glUniform2f(p.viewport, float(fb_w), float(fb_h));
    glBindVertexArray(vao[std::size_t(kind)]);
    return true;
  }

  // Points the attributes at the batch's first instance. OpenGL 3.3 has no base-instance draw, so
  // the start has to go into the attribute offsets. The kind's vertex array must already be bound
  // by `use`, because the pointers are stored in it.
  void point_instances(Kind kind, std::size_t first) {
    std::size_t k = std::size_t(kind);
    glBindBuffer(GL_ARRAY_BUFFER, vbo[k]);
    // A quad has 36 floats, so with a stride of 144 bytes a batch starting at instance 10 begins
    // at byte 1440, and its second attribute at 1456.
    std::size_t offset = first * kStrides[k];
    GLuint loc = 0;
    for (int comps : kLayouts[k]) {
      glVertexAttribPointer(loc++, comps, GL_FLOAT, GL_FALSE, GLsizei(kStrides[k]),
                            reinterpret_cast<const void*>(offset));
      offset += std::size_t(comps) * sizeof(float);
    }
  }

  void point_pieces(std::size_t first) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo[std::size_t(Kind::Path)]);
    const std::size_t base = first * sizeof(PathPiece);
    auto at = [base](std::size_t offset) { return reinterpret_cast<const void*>(base + offset); };
    const GLsizei stride = sizeof(PathPiece);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, strip)));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, strip) + 4 * sizeof(float)));
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, edge_a)));
    glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, edge_b)));
    glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, edge_c)));
    glVertexAttribPointer(5, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, tip_a)));
    glVertexAttribPointer(6, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, tip_b)));
    glVertexAttribPointer(7, 4, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, tip_c)));
    glVertexAttribPointer(8, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(offsetof(PathPiece, color)));
    glVertexAttribPointer(9, 1, GL_FLOAT, GL_FALSE, stride, at(offsetof(PathPiece, most)));
  }
};

GlRenderer::GlRenderer() : alpha_atlas_(Atlas::Format::Alpha), rgba_atlas_(Atlas::Format::Rgba), gl_(new Gl) {}

GlRenderer::~GlRenderer() = default;

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create() {
  if (!SDL_GL_GetCurrentContext()) return std::unexpected("no GL context is current");
  if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33)
    return std::unexpected("an OpenGL 3.3 context is needed (current: " + std::to_string(epoxy_gl_version()) + ")");

  std::unique_ptr<GlRenderer> r(new GlRenderer);
  Gl& gl = *r->gl_;
  // The programs are built when a frame first needs them.

  glGenVertexArrays(GLsizei(kKinds), gl.vao.data());
  glGenBuffers(GLsizei(kKinds), gl.vbo.data());
  for (std::size_t k = 0; k < kLayouts.size(); ++k) {
    glBindVertexArray(gl.vao[k]);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo[k]);
    for (GLuint loc = 0; loc < kLayouts[k].size(); ++loc) {
      glEnableVertexAttribArray(loc);
      glVertexAttribDivisor(loc, 1);
    }
  }
  glBindVertexArray(gl.vao[std::size_t(Kind::Path)]);
  glBindBuffer(GL_ARRAY_BUFFER, gl.vbo[std::size_t(Kind::Path)]);
  for (GLuint loc = 0; loc < 10; ++loc) {
    glEnableVertexAttribArray(loc);
    glVertexAttribDivisor(loc, 1);
  }
  glBindVertexArray(0);

  if (GLenum err = glGetError(); err != GL_NO_ERROR)
    return std::unexpected("GL error " + std::to_string(err) + " while setting up the renderer");
  return r;
}

void GlRenderer::draw(const Scene& scene, Size logical_size, float s, Rgba clear) {
  Gl& gl = *gl_;
  if (!(s > 0)) s = 1;
  int w = int(std::lround(logical_size.width * s)), h = int(std::lround(logical_size.height * s));
  if (SDL_Window* window = SDL_GL_GetCurrentWindow()) SDL_GL_GetDrawableSize(window, &w, &h);
  gl.fb_w = std::max(w, 1);
  gl.fb_h = std::max(h, 1);

  stats_ = {};
  gl.gl_errors = &stats_.gl_errors;
  gl.frame.build(scene, s, gl.fb_w, gl.fb_h);

  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  const bool on_canvas = gl.ensure_canvas();
  const GLuint target = on_canvas ? gl.canvas.fbo : 0;
  const std::uint64_t atlas_changes = alpha_atlas_.changes() + rgba_atlas_.changes();
  const bool same_ground = gl.canvas_valid && clear.r == gl.last_clear.r && clear.g == gl.last_clear.g &&
                           clear.b == gl.last_clear.b && clear.a == gl.last_clear.a &&
                           atlas_changes == gl.last_atlas_changes;
  const bool partial = on_canvas && same_ground && gl.find_damage(gl.frame.marks) && gl.ensure_damage_program();
  gl.partial = partial;
  if (partial) {
    gl.dirty_boxes.clear();
    for (std::size_t i = 0; i < gl.dirty_rects.size(); i += 4)
      gl.dirty_boxes.push_back({gl.dirty_rects[i], gl.dirty_rects[i + 1], gl.dirty_rects[i] + gl.dirty_rects[i + 2],
                                gl.dirty_rects[i + 1] + gl.dirty_rects[i + 3]});
    gl.frame.limit_to(gl.dirty_boxes, Gl::kTile);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(0, 0, gl.fb_w, gl.fb_h);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  const float premul[4] = {clear.r * clear.a, clear.g * clear.a, clear.b * clear.a, clear.a};
  const bool unchanged = partial && gl.dirty_rects.empty();
  stats_.redrawn_pixels = std::size_t(gl.fb_w) * std::size_t(gl.fb_h);
  if (partial && !unchanged) {
    // Only the changed tiles are cleared to the frame's colour; everything drawn after is
    // limited to them, instance by instance.
    glDisable(GL_BLEND);
    glUseProgram(gl.damage.program.id);
    glUniform2f(gl.damage.program.viewport, float(gl.fb_w), float(gl.fb_h));
    glUniform4fv(gl.damage.color, 1, premul);
    glBindVertexArray(gl.damage.vao);
    glBindBuffer(GL_ARRAY_BUFFER, gl.damage.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(gl.dirty_rects.size() * sizeof(float)), gl.dirty_rects.data(),
                 GL_STREAM_DRAW);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(gl.dirty_rects.size() / 4));
    stats_.redrawn_pixels = 0;
    for (std::size_t i = 2; i < gl.dirty_rects.size(); i += 4)
      stats_.redrawn_pixels += std::size_t(gl.dirty_rects[i] * gl.dirty_rects[i + 1]);
  } else if (!unchanged) {
    glClearColor(premul[0], premul[1], premul[2], premul[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  } else {
    stats_.redrawn_pixels = 0;
  }
  glEnable(GL_BLEND);

  auto upload = [&](Kind kind, const auto& items) {
    if (items.empty()) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(items.data());
    const std::size_t size = items.size() * sizeof(items[0]);
    std::vector<std::uint8_t>& last = gl.uploaded[std::size_t(kind)];
    if (last.size() == size && std::memcmp(last.data(), bytes, size) == 0) return;
    last.assign(bytes, bytes + size);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo[std::size_t(kind)]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), bytes, GL_STREAM_DRAW);
  };
  upload(Kind::Shadow, gl.frame.shadows);
  upload(Kind::Quad, gl.frame.quads);
  upload(Kind::Mono, gl.frame.monos);
  upload(Kind::Poly, gl.frame.polys);
  upload(Kind::Path, gl.frame.path_pieces);
  gl.targets.assign(1, target);
  if (!gl.frame.path_runs.empty() && !unchanged) gl.ensure_path_layer();

  for (const Batch& b : gl.frame.batches) {
    if (unchanged) break;
    switch (b.kind) {
      case Kind::LayerBegin: {
        // Cleared whole: a software GL clears a whole target without drawing, but a scissored
        // clear as a drawn quad, with shaders built for it at its first use.
        Target& t = gl.layer_at(gl.targets.size() - 1);
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        gl.targets.push_back(t.fbo);
        continue;
      }
      case Kind::LayerEnd: {
        if (gl.targets.size() < 2) continue;
        gl.targets.pop_back();
        const Target& t = gl.layers[gl.targets.size() - 1];
        gl.composite_over(t.tex, b.opacity, b.area, gl.partial);
        ++stats_.draw_calls;
        continue;
      }
      case Kind::Path:
        draw_paths(b);
        continue;
      default:
        break;
    }
    if (b.count == 0 || !gl.use(b.kind)) continue;
    stats_.primitives += b.count;
    gl.point_instances(b.kind, b.first);
    if (b.texture) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, b.texture);
    }
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(b.count));
    ++stats_.draw_calls;
  }
  if (on_canvas) {
    // The kept frame to the window's back buffer.
    gl.copy_canvas_to_window();
  }
  const bool used_layers = std::any_of(gl.frame.batches.begin(), gl.frame.batches.end(),
                                       [](const Batch& batch) { return batch.kind == Kind::LayerBegin; });
  gl.frames_without_layers = used_layers ? 0 : gl.frames_without_layers + 1;
  if (gl.frames_without_layers > Gl::kLayerKeepFrames && !gl.layers.empty()) {
    for (Target& t : gl.layers) Gl::free_target(t);
    gl.layers.clear();
    stats_.freed_targets = true;
  }
  gl.last_marks.swap(gl.frame.marks);
  gl.canvas_valid = on_canvas;
  gl.last_clear = clear;
  gl.last_atlas_changes = alpha_atlas_.changes() + rgba_atlas_.changes();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);

  // A GL error is a fault of the renderer: said once, not on every frame.
  for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError()) {
    ++stats_.gl_errors;
    if (!gl.gl_error_reported) std::fprintf(stderr, "kit: GL error 0x%x while drawing a frame\n", unsigned(err));
    gl.gl_error_reported = true;
  }
  gl.gl_errors = nullptr;
}

// Each run of paths: its pieces, front to back, into the cleared coverage layer, which is then
// laid over the current target with the run's alpha and clip.
void GlRenderer::draw_paths(const gpu::Batch& b) {
  Gl& gl = *gl_;
  if (!gl.path_layer_ok || !gl.ensure_program(Kind::Path) || !gl.ensure_path_composite() || !gl.ensure_rects()) return;
  const Gl::PathComposite& c = gl.path_composite;
  for (std::size_t i = b.first; i < b.first + b.count; ++i) {
    const PathRun& run = gl.frame.path_runs[i];
    glBindFramebuffer(GL_FRAMEBUFFER, gl.path_layer.fbo);
    // Cleared whole, as the opacity layers are; the run is drawn only within its area.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    scissor_box(run.area, gl.fb_h);
    gl.use(Kind::Path);
    gl.point_pieces(run.first);
    glBlendFuncSeparate(GL_SRC_ALPHA_SATURATE, GL_ONE, GL_ONE, GL_ONE);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(run.count));
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_SCISSOR_TEST);
    stats_.primitives += run.count;
    ++stats_.draw_calls;

    glBindFramebuffer(GL_FRAMEBUFFER, gl.targets.back());
    glUseProgram(c.program.id);
    glUniform2f(c.program.viewport, float(gl.fb_w), float(gl.fb_h));
    glUniform1f(c.alpha, run.alpha);
    glUniform4fv(c.clip, 1, run.clip);
    glUniform4fv(c.clip_radii, 1, run.clip_radii);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gl.path_layer.tex);
    gl.draw_over(run.area, gl.partial);
    ++stats_.draw_calls;
  }
}

// Returns tightly packed RGBA rows, top row first, for a rectangle given in device pixels from the
// top left. Call it after draw and before the buffers are swapped, because it reads the back
// buffer. An empty rectangle gives an empty vector.
std::vector<std::uint8_t> GlRenderer::read_pixels(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return {};
  std::vector<std::uint8_t> bottom_up(std::size_t(w) * h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Converts the top-down y to GL's bottom-up one: with a height of 600, y 10 and h 20, reading
  // starts at GL row 570.
  glReadPixels(x, gl_->fb_h - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  std::vector<std::uint8_t> out(bottom_up.size());
  std::size_t row = std::size_t(w) * 4;
  // GL delivers the bottom row first, so output row 0 comes from input row h - 1.
  for (int r = 0; r < h; ++r) std::memcpy(out.data() + std::size_t(r) * row, bottom_up.data() + std::size_t(h - 1 - r) * row, row);
  return out;
}

}  // namespace kit
