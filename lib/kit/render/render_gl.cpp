/*
 * Draws a scene with OpenGL 3.3 in painter's order, without a depth buffer. set_gl_attributes
 * comes before the window is created, create runs once a context is current, and draw runs for
 * each frame. In draw, Frame::build turns the scene into instance arrays, path vertices and an
 * ordered batch list; the arrays are uploaded first and the batches are then replayed in order,
 * each blending over what came before. Opacity layers and paths go through offscreen textures that
 * composite_over lays onto the last entry of `targets`. Colours are premultiplied throughout, and
 * read_pixels relies on the framebuffer height left by the last draw.
 */
#include "kit/render_gl.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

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
  // Paths get their multisampling offscreen; the window's buffer stays single-sampled.
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
}

using namespace gpu;

namespace {

// Scissors the device-pixel box, widened to whole pixels, on a target `scale` times the
// framebuffer's size (GL rows are bottom-up).
void scissor_box(Box area, int scale, int fb_h) {
  // Rounding happens before scaling, so the box lines up with whole device pixels at either scale
  // and matches the rectangle composite_over covers. With fb_h 100, an area from 10.2 down to 20.5
  // gives rows 10 to 21, so GL y is 79 and the height 11; at scale 2 these become 158 and 22.
  int x0 = int(std::floor(area.l)), y0 = int(std::floor(area.t));
  int x1 = int(std::ceil(area.r)), y1 = int(std::ceil(area.b));
  glScissor(x0 * scale, (fb_h - y1) * scale, (x1 - x0) * scale, (y1 - y0) * scale);
}

// Component counts of the per-instance attributes, in location order.
constexpr std::array<std::initializer_list<int>, 4> kLayouts = {{
    {4, 4, 4, 4, 4, 1, 4, 4},     // shadow
    {4, 4, 4, 4, 4, 4, 4, 4, 4},  // quad
    {4, 4, 4, 4, 4, 1},           // mono
    {4, 4, 4, 4, 4, 1},           // poly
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

// Paths are drawn at this many times the device resolution on each axis, multisampled: with
// 4 samples that is 16 a logical pixel, so a shallow edge gets 17 levels of coverage. On a
// display of twice the density multisampled device pixels give that already (and the layer
// would be four times as large); without multisampling the denser layer is all there is.
int path_scale_for(float scale_factor, int samples) { return samples > 1 && scale_factor >= 1.5f ? 1 : 2; }

// All GL objects and per-frame drawing state. The destructor deletes GL names, so the context must
// still be current when this is destroyed.
struct GlRenderer::Gl {
  struct Program {
    GLuint id = 0;
    // GL silently ignores a uniform set at location -1, so a uniform that a program lacks does no
    // harm.
    GLint viewport = -1;
  };
  struct Composite {
    Program program;
    GLint rect = -1, scale = -1, opacity = -1;
  };
  // The programs, vertex arrays and buffers below are indexed by the numeric value of Kind.
  std::array<Program, kKinds> programs;
  Composite composite;  // lays a layer texture over the frame
  std::array<GLuint, kKinds> vao{};
  std::array<GLuint, kKinds> vbo{};
  // A core profile refuses to draw without a bound vertex array, even where the corners come from
  // gl_VertexID alone; this one serves the composite draws.
  GLuint empty_vao = 0;
  GLint path_clip = -1;
  GLint path_clip_radii = -1;
  GLint path_density = -1;
  // Samples per texel of the path layer; 0 and 1 both mean no multisampling, which is why the
  // tests ask for more than 1.
  int samples = 0;
  // Paths are drawn into this layer: a multisampled texture resolved into `path_resolved`, or a
  // plain one without MSAA; a stencil buffer beside it lets a stroke cover each sample once.
  Target path_layer;
  // Only made when the layer is multisampled, because the composite shader samples an ordinary 2D
  // texture.
  Target path_resolved;
  GLuint path_stencil = 0;
  GLenum path_target = GL_TEXTURE_2D;
  int path_scale = 2;  // layer texels per device pixel, each axis
  // Stays false until a layer has been made and found complete; draw_paths then falls back to the
  // current target.
  bool path_layer_ok = false;
  // Opacity layers by nesting depth, and the framebuffers being drawn into (innermost last).
  std::vector<Target> layers;
  // The first entry is the window's framebuffer, 0. An entry at index n + 1 belongs to
  // `layers[n]`, which is how draw finds the layer to use at a given depth.
  std::vector<GLuint> targets;
  int fb_w = 0, fb_h = 0;
  bool gl_error_reported = false;

  Frame frame;  // reused from frame to frame

  // Names that are still zero are ignored by the GL delete calls, so a partly set up object can be
  // destroyed too.
  ~Gl() {
    for (auto& p : programs) glDeleteProgram(p.id);
    glDeleteProgram(composite.program.id);
    glDeleteVertexArrays(GLsizei(vao.size()), vao.data());
    glDeleteBuffers(GLsizei(vbo.size()), vbo.data());
    glDeleteVertexArrays(1, &empty_vao);
    free_target(path_layer);
    free_target(path_resolved);
    glDeleteRenderbuffers(1, &path_stencil);
    for (Target& t : layers) free_target(t);
  }

  // Resetting to an empty Target makes a second call harmless and makes the size checks treat the
  // target as missing.
  static void free_target(Target& t) {
    glDeleteFramebuffers(1, &t.fbo);
    glDeleteTextures(1, &t.tex);
    t = {};
  }

  // The path layer follows the framebuffer's size; its completeness is checked once each time it
  // is made. Where multisampling is refused it is made again single-sampled, and where even that
  // fails paths are drawn straight into the frame, without antialiasing.
  void ensure_path_layer(int w, int h, int scale) {
    // A layer that turned out incomplete still has a framebuffer name, so it passes this test and
    // is not tried again, or reported again, until the size or scale changes.
    if (path_layer.w == w && path_layer.h == h && path_scale == scale && path_layer.fbo) return;
    path_scale = scale;
    // Runs at most twice: a failed multisampled attempt sets `samples` to 0, and the second pass
    // then leaves the loop whatever its result.
    for (;;) {
      make_path_layer(w, h);
      if (path_layer_ok || samples <= 1) break;
      std::fprintf(stderr, "kit: no %d-sample path layer; paths are drawn single-sampled\n", samples);
      samples = 0;
    }
    if (!path_layer_ok) std::fprintf(stderr, "kit: no path layer; paths are drawn without antialiasing\n");
  }

  // Builds the colour texture, the stencil buffer and, with multisampling, the resolve target,
  // replacing those made before. It reads `samples` and `path_scale`, so both must be set first.
  void make_path_layer(int w, int h) {
    free_target(path_layer);
    free_target(path_resolved);
    glDeleteRenderbuffers(1, &path_stencil);
    // Kept in device pixels, not texels, because ensure_path_layer compares them with the
    // framebuffer's size. At scale 2 an 800 x 600 framebuffer stores 800 x 600 here but allocates
    // 1600 x 1200.
    path_layer.w = w;
    path_layer.h = h;
    const int lw = w * path_scale, lh = h * path_scale;
    path_target = samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    glGenTextures(1, &path_layer.tex);
    glBindTexture(path_target, path_layer.tex);
    if (samples > 1) {
      // Fixed sample locations are required for a framebuffer that mixes a multisampled texture
      // with a renderbuffer. No filter or wrap mode is set, as multisampled textures have none.
      glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_RGBA8, lw, lh, GL_TRUE);
      path_resolved = plain_target(lw, lh);
    } else {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, lw, lh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glGenRenderbuffers(1, &path_stencil);
    glBindRenderbuffer(GL_RENDERBUFFER, path_stencil);
    // The sample count has to equal that of the colour texture, or the framebuffer would be
    // incomplete; 0 asks for plain storage.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples > 1 ? samples : 0, GL_DEPTH24_STENCIL8, lw, lh);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &path_layer.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, path_layer.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, path_target, path_layer.tex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, path_stencil);
    path_layer_ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (samples > 1) {
      glBindFramebuffer(GL_FRAMEBUFFER, path_resolved.fbo);
      path_layer_ok = path_layer_ok && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    // Making the targets changed the framebuffer binding, so the one in use is put back.
    glBindFramebuffer(GL_FRAMEBUFFER, targets.empty() ? 0 : targets.back());
    glBindTexture(path_target, 0);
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

  // Lays a layer's texture over the current target within `rect` (device pixels, top-down).
  void composite_over(const Composite& c, GLenum texture_target, GLuint texture, int scale, float opacity, Box area) {
    // Rounded outward exactly as in scissor_box, so the rectangle covers the whole area that was
    // cleared and drawn, and no stale texels beside it.
    int x0 = int(std::floor(area.l)), y0 = int(std::floor(area.t));
    int x1 = int(std::ceil(area.r)), y1 = int(std::ceil(area.b));
    // Binding the target and resetting the viewport here also undoes the larger viewport that
    // draw_paths sets for the path layer.
    glBindFramebuffer(GL_FRAMEBUFFER, targets.back());
    glViewport(0, 0, fb_w, fb_h);
    glUseProgram(c.program.id);
    glUniform2f(c.program.viewport, float(fb_w), float(fb_h));
    glUniform4f(c.rect, float(x0), float(y0), float(x1 - x0), float(y1 - y0));
    glUniform1i(c.scale, scale);
    glUniform1f(c.opacity, opacity);
    glBindVertexArray(empty_vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(texture_target, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }

  // Selects program and vertex array for a kind. The viewport uniform is set every time because it
  // belongs to the program and the framebuffer may have been resized.
  void use(Kind kind) {
    const Program& p = programs[std::size_t(kind)];
    glUseProgram(p.id);
    glUniform2f(p.viewport, float(fb_w), float(fb_h));
    glBindVertexArray(vao[std::size_t(kind)]);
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
};

GlRenderer::GlRenderer() : alpha_atlas_(Atlas::Format::Alpha), rgba_atlas_(Atlas::Format::Rgba), gl_(new Gl) {}

GlRenderer::~GlRenderer() = default;

// Needs a current GL context and compiles everything up front, so a bad shader shows up here as an
// error string and not during drawing. The path layer is left to the first frame that has paths.
std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create(int path_samples) {
  if (!SDL_GL_GetCurrentContext()) return std::unexpected("no GL context is current");
  // epoxy reports the version as ten times the major number plus the minor, so 33 stands for 3.3.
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
  GLint max_samples = 0, max_texture_samples = 0, max_depth_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &max_texture_samples);
  glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &max_depth_samples);
  // The smallest limit wins because colour texture and stencil buffer must share one count. Asking
  // for 4 where the limits are 8, 8 and 4 gives 4; a limit that could not be read stays 0 and
  // turns multisampling off.
  gl.samples = std::min({path_samples, int(max_samples), int(max_texture_samples), int(max_depth_samples)});
  auto make_composite = [](const char* name, const char* fs) -> std::expected<Gl::Composite, std::string> {
    auto program = shaders::build_program(name, shaders::kCompositeVs, fs);
    if (!program) return std::unexpected(program.error());
    Gl::Composite c;
    c.program.id = *program;
    c.program.viewport = glGetUniformLocation(*program, "u_viewport");
    c.rect = glGetUniformLocation(*program, "u_rect");
    c.scale = glGetUniformLocation(*program, "u_scale");
    c.opacity = glGetUniformLocation(*program, "u_opacity");
    // glUniform1i acts on the program in use, so it has to be made current before its sampler is
    // set to unit 0.
    glUseProgram(*program);
    glUniform1i(glGetUniformLocation(*program, "u_layer"), 0);
    return c;
  };
  auto composite = make_composite("layer composite", shaders::kCompositeFs);
  if (!composite) return std::unexpected(composite.error());
  gl.composite = *composite;

  // Samplers: sprites and the path layer on unit 0.
  for (Kind k : {Kind::Mono, Kind::Poly}) {
    glUseProgram(gl.programs[std::size_t(k)].id);
    glUniform1i(glGetUniformLocation(gl.programs[std::size_t(k)].id, "u_atlas"), 0);
  }
  gl.path_clip = glGetUniformLocation(gl.programs[std::size_t(Kind::Path)].id, "u_clip");
  gl.path_clip_radii = glGetUniformLocation(gl.programs[std::size_t(Kind::Path)].id, "u_clip_radii");
  gl.path_density = glGetUniformLocation(gl.programs[std::size_t(Kind::Path)].id, "u_density");
  glUseProgram(0);

  glGenVertexArrays(GLsizei(kKinds), gl.vao.data());
  glGenBuffers(GLsizei(kKinds), gl.vbo.data());
  // Covers the instanced kinds only. Enabled attributes and divisors are kept in the vertex array,
  // so they are set once; the pointers change with each batch and are left to point_instances.
  for (std::size_t k = 0; k < kLayouts.size(); ++k) {
    glBindVertexArray(gl.vao[k]);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo[k]);
    for (GLuint loc = 0; loc < kLayouts[k].size(); ++loc) {
      glEnableVertexAttribArray(loc);
      // A divisor of 1 advances the attribute once per instance, so the four strip vertices all
      // see the same values.
      glVertexAttribDivisor(loc, 1);
    }
  }
  // Paths are plain triangles with per-vertex data. Their pointers can stay fixed because each run
  // passes its start to glDrawArrays.
  glBindVertexArray(gl.vao[std::size_t(Kind::Path)]);
  glBindBuffer(GL_ARRAY_BUFFER, gl.vbo[std::size_t(Kind::Path)]);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(PathVertex), nullptr);
  glEnableVertexAttribArray(1);
  // Normalised bytes: 255 reaches the shader as 1.0 and 0 as 0.0.
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(PathVertex),
                        reinterpret_cast<const void*>(offsetof(PathVertex, color)));
  glGenVertexArrays(1, &gl.empty_vao);
  glBindVertexArray(0);


  // GL keeps error flags until they are read, so one check at the end covers all the setup calls
  // above.
  if (GLenum err = glGetError(); err != GL_NO_ERROR)
    return std::unexpected("GL error " + std::to_string(err) + " while setting up the renderer");
  return r;
}

// Renders one frame into the window's back buffer and leaves swapping to the caller. The scale `s`
// converts logical units to device pixels.
void GlRenderer::draw(const Scene& scene, Size logical_size, float s, Rgba clear) {
  Gl& gl = *gl_;
  // Written as a negation so that NaN is replaced by 1 as well as zero and negative scales.
  if (!(s > 0)) s = 1;
  int w = int(std::lround(logical_size.width * s)), h = int(std::lround(logical_size.height * s));
  // The window's real drawable size takes precedence; the rounded product, such as 1000 for a
  // width of 800 at 1.25, only counts when no window is current.
  if (SDL_Window* window = SDL_GL_GetCurrentWindow()) SDL_GL_GetDrawableSize(window, &w, &h);
  // At least one pixel, since the shaders divide by the viewport and textures are allocated at
  // this size.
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
  // Source-over for premultiplied colours. The same function works for shapes and for whole
  // layers, which is why the clear colour below is multiplied by its alpha too.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glClearColor(clear.r * clear.a, clear.g * clear.a, clear.b * clear.a, clear.a);
  glClear(GL_COLOR_BUFFER_BIT);

  // Replaces the buffer's whole storage for each kind present in the frame. Batches afterwards
  // only refer to ranges in it, so nothing is uploaded between draws.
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
  if (!gl.frame.path_runs.empty()) gl.ensure_path_layer(gl.fb_w, gl.fb_h, path_scale_for(s, gl.samples));
  // Starts the stack with the window's framebuffer, so `targets.back()` is valid for every batch.
  gl.targets.assign(1, 0);

  for (const Batch& b : gl.frame.batches) {
    switch (b.kind) {
      case Kind::LayerBegin: {
        // Cleared only where the layer's content lands.
        Target& t = gl.layer_at(gl.targets.size() - 1);
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glEnable(GL_SCISSOR_TEST);
        scissor_box(b.area, 1, gl.fb_h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        // Pushed after the clear; following batches land in this layer until its LayerEnd. Layers
        // have the framebuffer's size, so the viewport needs no change.
        gl.targets.push_back(t.fbo);
        continue;
      }
      case Kind::LayerEnd: {
        // An end without a begin is skipped, which keeps the window's framebuffer on the stack.
        if (gl.targets.size() < 2) continue;
        gl.targets.pop_back();
        // After the pop, the size is what it was when the layer began, so the same index comes
        // out: with one layer open, begin used 1 - 1 = 0 and so does this.
        const Target& t = gl.layers[gl.targets.size() - 1];
        gl.composite_over(gl.composite, GL_TEXTURE_2D, t.tex, 1, b.opacity, b.area);
        ++stats_.draw_calls;
        continue;
      }
      case Kind::Path:
        draw_paths(b);
        continue;
      default:
        break;
    }
    stats_.primitives += b.count;
    gl.use(b.kind);
    gl.point_instances(b.kind, b.first);
    // Zero marks a batch that samples no texture; the previous binding is then left alone.
    if (b.texture) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, b.texture);
    }
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(b.count));
    ++stats_.draw_calls;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);

  // A GL error is a fault of the renderer: said once, not on every frame.
  for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError()) {
    ++stats_.gl_errors;
    if (!gl.gl_error_reported) std::fprintf(stderr, "kit: GL error 0x%x while drawing a frame\n", unsigned(err));
    gl.gl_error_reported = true;
  }
}

// Paths: triangles into the path layer (cleared only where this batch lands), then laid over the
// current target with the same blending as everything else.
void GlRenderer::draw_paths(const gpu::Batch& b) {
  Gl& gl = *gl_;
  // Draws the batch's runs into whatever framebuffer is bound. The flag is true for the path
  // layer, which has a stencil buffer and a higher density, and false when drawing straight into
  // the frame.
  auto draw_runs = [&](bool stencil) {
    gl.use(Kind::Path);
    glUniform1f(gl.path_density, stencil ? float(gl.path_scale) : 1.0f);
    int ref = 0;
    for (std::size_t i = b.first; i < b.first + b.count; ++i) {
      const PathRun& run = gl.frame.path_runs[i];
      glUniform4fv(gl.path_clip, 1, run.clip);
      glUniform4fv(gl.path_clip_radii, 1, run.clip_radii);
      if (stencil && run.cover_once) {
        // A value of its own per path: its samples take its colour once, and later paths still
        // draw over them.
        if (ref == 255) {
          glClear(GL_STENCIL_BUFFER_BIT);
          ref = 0;
        }
        glEnable(GL_STENCIL_TEST);
        // The first triangle to reach a sample passes and writes `ref` there; later triangles of
        // the same path find that value and are rejected, so a translucent stroke does not darken
        // where it overlaps itself.
        glStencilFunc(GL_NOTEQUAL, ++ref, 0xff);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      } else {
        glDisable(GL_STENCIL_TEST);
      }
      glDrawArrays(GL_TRIANGLES, GLint(run.first), GLsizei(run.count));
      stats_.primitives += run.count / 3;
      ++stats_.draw_calls;
    }
    glDisable(GL_STENCIL_TEST);
  };
  if (!gl.path_layer_ok) {
    glBindFramebuffer(GL_FRAMEBUFFER, gl.targets.back());
    draw_runs(false);
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, gl.path_layer.fbo);
  // Only the viewport grows. `u_viewport` still holds the framebuffer's size, so path vertices
  // stay in device pixels and GL spreads them over the denser layer.
  glViewport(0, 0, gl.fb_w * gl.path_scale, gl.fb_h * gl.path_scale);
  glEnable(GL_SCISSOR_TEST);
  scissor_box(b.area, gl.path_scale, gl.fb_h);
  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  // The write mask also applies to glClear, so all eight bits must be writable before the stencil
  // is cleared.
  glStencilMask(0xff);
  // The stencil matters only to paths covered once.
  bool any_once = false;
  for (std::size_t i = b.first; i < b.first + b.count; ++i) any_once = any_once || gl.frame.path_runs[i].cover_once;
  glClear(GL_COLOR_BUFFER_BIT | (any_once ? GL_STENCIL_BUFFER_BIT : 0));
  draw_runs(true);
  // The scissor box is in layer texels and would cut the composite in the wrong place at scale 2.
  glDisable(GL_SCISSOR_TEST);
  GLuint texture = gl.path_layer.tex;
  if (gl.samples > 1) {
    // Resolved where this batch lands; the composite then averages each pixel's texels.
    int x0 = int(std::floor(b.area.l)) * gl.path_scale, y0 = (gl.fb_h - int(std::ceil(b.area.b))) * gl.path_scale;
    int x1 = int(std::ceil(b.area.r)) * gl.path_scale, y1 = (gl.fb_h - int(std::floor(b.area.t))) * gl.path_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gl.path_layer.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.path_resolved.fbo);
    // Source and destination rectangles are the same because a resolving blit cannot scale;
    // bringing the layer down to device pixels is left to the composite shader.
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    texture = gl.path_resolved.tex;
  }
  // Opacity is 1 since path colours already carry their own alpha.
  gl.composite_over(gl.composite, GL_TEXTURE_2D, texture, gl.path_scale, 1, b.area);
  ++stats_.draw_calls;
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
