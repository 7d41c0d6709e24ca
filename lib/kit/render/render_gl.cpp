#include "kit/render_gl.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "frame.hpp"
#include "shaders.hpp"

namespace kit {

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
  // Paths get their multisampling offscreen; the window's buffer stays single-sampled.
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
}

using namespace gpu;

namespace {

// Component counts of the per-instance attributes, in location order.
constexpr std::array<std::initializer_list<int>, 4> kLayouts = {{
    {4, 4, 4, 4, 4, 1, 4, 4},     // shadow
    {4, 4, 4, 4, 4, 4, 4, 4, 4},  // quad
    {4, 4, 4, 4, 4, 1},           // mono
    {4, 4, 4, 4, 4, 1},           // poly
}};
constexpr std::array<std::size_t, 4> kStrides = {sizeof(ShadowInstance), sizeof(QuadInstance), sizeof(MonoInstance),
                                                 sizeof(PolyInstance)};

}  // namespace

struct GlRenderer::Gl {
  struct Program {
    GLuint id = 0;
    GLint viewport = -1;
  };
  std::array<Program, kKinds> programs;
  Program composite;
  GLint composite_rect = -1;
  std::array<GLuint, kKinds> vao{};
  std::array<GLuint, kKinds> vbo{};
  GLuint empty_vao = 0;
  GLint path_clip = -1;
  GLint path_clip_radii = -1;
  int samples = 0;
  // Paths are drawn into this layer: a multisampled texture, or a plain one without MSAA.
  GLuint layer_fbo = 0, layer_tex = 0;
  GLenum layer_target = GL_TEXTURE_2D;
  int layer_w = 0, layer_h = 0;
  int fb_w = 0, fb_h = 0;

  Frame frame;  // reused from frame to frame

  ~Gl() {
    for (auto& p : programs) glDeleteProgram(p.id);
    glDeleteProgram(composite.id);
    glDeleteVertexArrays(GLsizei(vao.size()), vao.data());
    glDeleteBuffers(GLsizei(vbo.size()), vbo.data());
    glDeleteVertexArrays(1, &empty_vao);
    free_layer();
  }

  void free_layer() {
    glDeleteFramebuffers(1, &layer_fbo);
    glDeleteTextures(1, &layer_tex);
    layer_fbo = layer_tex = 0;
    layer_w = layer_h = 0;
  }

  // The offscreen path layer follows the framebuffer's size. The composite pass averages the
  // samples itself, which saves a separate resolve pass over the layer.
  void ensure_layer(int w, int h) {
    if (w == layer_w && h == layer_h && layer_fbo) return;
    free_layer();
    layer_w = w;
    layer_h = h;
    layer_target = samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    glGenTextures(1, &layer_tex);
    glBindTexture(layer_target, layer_tex);
    if (samples > 1) {
      glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGBA8, w, h, GL_TRUE);
    } else {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glGenFramebuffers(1, &layer_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, layer_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, layer_target, layer_tex, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(layer_target, 0);
  }

  void use(Kind kind) {
    const Program& p = programs[std::size_t(kind)];
    glUseProgram(p.id);
    glUniform2f(p.viewport, float(fb_w), float(fb_h));
    glBindVertexArray(vao[std::size_t(kind)]);
  }

  void point_instances(Kind kind, std::size_t first) {
    std::size_t k = std::size_t(kind);
    glBindBuffer(GL_ARRAY_BUFFER, vbo[k]);
    std::size_t offset = first * kStrides[k];
    GLuint loc = 0;
    for (int comps : kLayouts[k]) {
      glVertexAttribPointer(loc++, comps, GL_FLOAT, GL_FALSE, GLsizei(kStrides[k]),
                            reinterpret_cast<const void*>(offset));
      offset += std::size_t(comps) * sizeof(float);
    }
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
  struct Source {
    Kind kind;
    const char* name;
    const char* vs;
    const char* fs;
  };
  const Source sources[] = {
      {Kind::Shadow, "shadow", shaders::kShadowVs, shaders::kShadowFs},
      {Kind::Quad, "quad", shaders::kQuadVs, shaders::kQuadFs},
      {Kind::Mono, "monochrome sprite", shaders::kMonoVs, shaders::kMonoFs},
      {Kind::Poly, "polychrome sprite", shaders::kPolyVs, shaders::kPolyFs},
      {Kind::Path, "path", shaders::kPathVs, shaders::kPathFs},
  };
  for (const Source& s : sources) {
    auto program = shaders::build_program(s.name, s.vs, s.fs);
    if (!program) return std::unexpected(program.error());
    auto& p = gl.programs[std::size_t(s.kind)];
    p.id = *program;
    p.viewport = glGetUniformLocation(p.id, "u_viewport");
  }
  GLint max_samples = 0, max_texture_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &max_texture_samples);
  gl.samples = std::min({4, int(max_samples), int(max_texture_samples)});
  auto composite = shaders::build_program("path composite", shaders::kCompositeVs,
                                          gl.samples > 1 ? shaders::kCompositeMsFs : shaders::kCompositeFs);
  if (!composite) return std::unexpected(composite.error());
  gl.composite.id = *composite;
  gl.composite.viewport = glGetUniformLocation(*composite, "u_viewport");
  gl.composite_rect = glGetUniformLocation(*composite, "u_rect");

  // Samplers: sprites and the path layer on unit 0.
  for (Kind k : {Kind::Mono, Kind::Poly}) {
    glUseProgram(gl.programs[std::size_t(k)].id);
    glUniform1i(glGetUniformLocation(gl.programs[std::size_t(k)].id, "u_atlas"), 0);
  }
  gl.path_clip = glGetUniformLocation(gl.programs[std::size_t(Kind::Path)].id, "u_clip");
  gl.path_clip_radii = glGetUniformLocation(gl.programs[std::size_t(Kind::Path)].id, "u_clip_radii");
  glUseProgram(gl.composite.id);
  glUniform1i(glGetUniformLocation(gl.composite.id, "u_layer"), 0);
  if (gl.samples > 1) glUniform1i(glGetUniformLocation(gl.composite.id, "u_samples"), gl.samples);
  glUseProgram(0);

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
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(PathVertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(PathVertex),
                        reinterpret_cast<const void*>(offsetof(PathVertex, color)));
  glGenVertexArrays(1, &gl.empty_vao);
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
  gl.frame.build(scene, s, gl.fb_w, gl.fb_h);

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, gl.fb_w, gl.fb_h);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glClearColor(clear.r * clear.a, clear.g * clear.a, clear.b * clear.a, clear.a);
  glClear(GL_COLOR_BUFFER_BIT);

  auto upload = [&](Kind kind, const auto& items) {
    if (items.empty()) return;
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo[std::size_t(kind)]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(items.size() * sizeof(items[0])), items.data(), GL_STREAM_DRAW);
  };
  upload(Kind::Shadow, gl.frame.shadows);
  upload(Kind::Quad, gl.frame.quads);
  upload(Kind::Mono, gl.frame.monos);
  upload(Kind::Poly, gl.frame.polys);
  upload(Kind::Path, gl.frame.path_vertices);
  if (!gl.frame.path_runs.empty()) gl.ensure_layer(gl.fb_w, gl.fb_h);

  for (const Batch& b : gl.frame.batches) {
    if (b.kind != Kind::Path) {
      stats_.primitives += b.count;
      gl.use(b.kind);
      gl.point_instances(b.kind, b.first);
      if (b.texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, b.texture);
      }
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(b.count));
      ++stats_.draw_calls;
      continue;
    }
    // Paths: triangles into the multisampled layer (cleared only where this batch lands), then
    // laid over the framebuffer with the same blending as everything else.
    int x0 = int(std::floor(b.area.l)), y0 = int(std::floor(b.area.t));
    int x1 = int(std::ceil(b.area.r)), y1 = int(std::ceil(b.area.b));
    glBindFramebuffer(GL_FRAMEBUFFER, gl.layer_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, gl.fb_h - y1, x1 - x0, y1 - y0);  // GL rows are bottom-up
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    gl.use(Kind::Path);
    for (std::size_t i = b.first; i < b.first + b.count; ++i) {
      const PathRun& run = gl.frame.path_runs[i];
      glUniform4fv(gl.path_clip, 1, run.clip);
      glUniform4fv(gl.path_clip_radii, 1, run.clip_radii);
      glDrawArrays(GL_TRIANGLES, GLint(run.first), GLsizei(run.count));
      stats_.primitives += run.count / 3;
      ++stats_.draw_calls;
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(gl.composite.id);
    glUniform2f(gl.composite.viewport, float(gl.fb_w), float(gl.fb_h));
    glUniform4f(gl.composite_rect, float(x0), float(y0), float(x1 - x0), float(y1 - y0));
    glBindVertexArray(gl.empty_vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(gl.layer_target, gl.layer_tex);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ++stats_.draw_calls;
  }
  glBindVertexArray(0);
  glUseProgram(0);
}

std::vector<std::uint8_t> GlRenderer::read_pixels(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return {};
  std::vector<std::uint8_t> bottom_up(std::size_t(w) * h * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, gl_->fb_h - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  std::vector<std::uint8_t> out(bottom_up.size());
  std::size_t row = std::size_t(w) * 4;
  for (int r = 0; r < h; ++r) std::memcpy(out.data() + std::size_t(r) * row, bottom_up.data() + std::size_t(h - 1 - r) * row, row);
  return out;
}

}  // namespace kit
