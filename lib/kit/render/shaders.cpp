/*
 * GLSL sources for boxes, shadows, atlas sprites, path pieces and full-layer copies, plus the code
 * that turns a vertex and fragment pair into a linked program. The bodies carry no version line or
 * shared helpers of their own; compile() puts the preludes in front of them. Vertex stages place a
 * strip from per-instance attributes and map device pixels to clip space through u_viewport, which
 * must be set before drawing. Instance data passes mostly as flat outputs to the fragment stage,
 * which works out shape and clip coverage per pixel. The two stages meet by variable name, so an
 * output renamed on one side must be renamed on the other.
 */
#include "shaders.hpp"

#include <algorithm>
#include <vector>

namespace kit::shaders {

namespace {

// Positions are device pixels, y down, origin top-left. Corner radii are (tl, tr, br, bl),
// rectangles (x, y, w, h).
const char* const kPrelude = R"(#version 330 core
uniform vec2 u_viewport;

vec4 to_clip_space(vec2 p) {
  return vec4(p.x / u_viewport.x * 2.0 - 1.0, 1.0 - p.y / u_viewport.y * 2.0, 0.0, 1.0);
}

float pick_corner(vec2 q, vec4 r) {
  return q.x < 0.0 ? (q.y < 0.0 ? r.x : r.w) : (q.y < 0.0 ? r.y : r.z);
}

// Signed distance to a rounded box given by its centre and half size; negative inside.
float rounded_box_sdf(vec2 p, vec2 centre, vec2 half_size, vec4 radii) {
  vec2 q = p - centre;
  float r = min(pick_corner(q, radii), min(half_size.x, half_size.y));
  vec2 d = abs(q) - half_size + r;
  return length(max(d, 0.0)) + min(max(d.x, d.y), 0.0) - r;
}

// Coverage of the pixel centred at p by a rounded rectangle, one pixel of antialiasing.
float rect_coverage(vec2 p, vec4 rect, vec4 radii) {
  vec2 h = rect.zw * 0.5;
  return clamp(0.5 - rounded_box_sdf(p, rect.xy + h, h, radii), 0.0, 1.0);
}

vec4 premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }
)";

// Instances are drawn as a four-vertex strip over the unit square.
const char* const kVertexPrelude = R"(
vec2 unit_corner() { return vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)); }
)";

}  // namespace

const char* const kQuadVs = R"(
layout(location = 0) in vec4 a_bounds;
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_clip_radii;
layout(location = 3) in vec4 a_color0;
layout(location = 4) in vec4 a_color1;
layout(location = 5) in vec4 a_border_color;
layout(location = 6) in vec4 a_border;  // top, right, bottom, left
layout(location = 7) in vec4 a_radii;
layout(location = 8) in vec4 a_gradient;  // angle in radians, 1 for a gradient, the two stops
layout(location = 9) in vec4 a_limit;  // what of it this instance draws (x, y, w, h)
out vec2 v_pos;
flat out vec4 v_bounds;
flat out vec4 v_clip;
flat out vec4 v_clip_radii;
flat out vec4 v_color0;
flat out vec4 v_color1;
flat out vec4 v_border_color;
flat out vec4 v_border;
flat out vec4 v_radii;
flat out vec4 v_gradient;
flat out vec3 v_gradient_line;  // its direction and length, once per quad
void main() {
  // Only the part inside the clip is rasterised; one pixel more keeps the antialiased rim.
  vec2 lo = max(max(a_bounds.xy, a_clip.xy) - 1.0, a_limit.xy);
  vec2 hi = max(lo, min(min(a_bounds.xy + a_bounds.zw, a_clip.xy + a_clip.zw) + 1.0, a_limit.xy + a_limit.zw));
  v_pos = mix(lo, hi, unit_corner());
  gl_Position = to_clip_space(v_pos);
  v_bounds = a_bounds;
  v_clip = a_clip;
  v_clip_radii = a_clip_radii;
  v_color0 = premultiply(a_color0);
  v_color1 = premultiply(a_color1);
  v_border_color = premultiply(a_border_color);
  v_border = a_border;
  v_radii = a_radii;
  v_gradient = a_gradient;
  // The gradient line runs through the centre and is as long as the box's projection on it,
  // so the stops land on the corners the way CSS places them.
  vec2 dir = vec2(sin(a_gradient.x), -cos(a_gradient.x));
  v_gradient_line = vec3(dir, max(abs(a_bounds.z * dir.x) + abs(a_bounds.w * dir.y), 1e-4));
}
)";

// Both colours arrive premultiplied, so mix() between an opaque and a transparent stop doesn't
// drag in the hidden colour of the transparent one. t is 0.5 at the centre; stops that coincide
// become a hard edge through step() rather than a division by zero. The border is the area outside
// an inner rounded box, whose corner radius is the outer one less the wider of the two adjoining
// sides: radius 8 with top 3 and left 2 leaves 5, and never less than 0. ring is 1 on the border
// and 0 inside it, and the border is composited over the fill, so a translucent border shows the
// fill beneath.
const char* const kQuadFs = R"(
in vec2 v_pos;
flat in vec4 v_bounds;
flat in vec4 v_clip;
flat in vec4 v_clip_radii;
flat in vec4 v_color0;
flat in vec4 v_color1;
flat in vec4 v_border_color;
flat in vec4 v_border;
flat in vec4 v_radii;
flat in vec4 v_gradient;
flat in vec3 v_gradient_line;
out vec4 frag;
void main() {
  vec2 half_size = v_bounds.zw * 0.5;
  vec2 centre = v_bounds.xy + half_size;
  float outer = clamp(0.5 - rounded_box_sdf(v_pos, centre, half_size, v_radii), 0.0, 1.0);

  vec4 fill = v_color0;
  if (v_gradient.y > 0.5) {
    float t = dot(v_pos - centre, v_gradient_line.xy) / v_gradient_line.z + 0.5;
    float span = v_gradient.w - v_gradient.z;
    t = span > 1e-6 ? clamp((t - v_gradient.z) / span, 0.0, 1.0) : step(v_gradient.z, t);
    fill = mix(v_color0, v_color1, t);
  }

  vec4 color = fill;
  if (any(greaterThan(v_border, vec4(0.0)))) {
    vec2 inner_lo = v_bounds.xy + v_border.wx;
    vec2 inner_hi = v_bounds.xy + v_bounds.zw - v_border.yz;
    vec2 inner_half = max((inner_hi - inner_lo) * 0.5, vec2(0.0));
    vec4 widest = vec4(max(v_border.x, v_border.w), max(v_border.x, v_border.y),
                       max(v_border.z, v_border.y), max(v_border.z, v_border.w));
    vec4 inner_radii = max(v_radii - widest, vec4(0.0));
    float d = rounded_box_sdf(v_pos, (inner_lo + inner_hi) * 0.5, inner_half, inner_radii);
    float ring = 1.0 - clamp(0.5 - d, 0.0, 1.0);
    color = v_border_color * ring + fill * (1.0 - ring * v_border_color.a);
  }
  frag = color * (outer * rect_coverage(v_pos, v_clip, v_clip_radii));
}
)";

// A blur reaches past the rectangle, so the strip grows by three sigmas plus a pixel for
// antialiasing: sigma 4 gives 13 pixels a side. The three sigmas match the rows kShadowFs samples,
// so the two must change together. a_bounds is already offset and spread, which is why the casting
// box travels separately in a_box: the fragment stage needs it to cut the shadow out beneath it.
// Below sigma 0.25 that stage uses the plain box distance, which also keeps a zero sigma out of
// its divisions.
const char* const kShadowVs = R"(
layout(location = 0) in vec4 a_bounds;  // the shadow's own rectangle: offset and spread applied
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_clip_radii;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_radii;
layout(location = 5) in float a_sigma;
layout(location = 6) in vec4 a_box;
layout(location = 7) in vec4 a_box_radii;
layout(location = 8) in vec4 a_limit;
out vec2 v_pos;
flat out vec4 v_box;
flat out vec4 v_box_radii;
flat out vec4 v_bounds;
flat out vec4 v_clip;
flat out vec4 v_clip_radii;
flat out vec4 v_color;
flat out vec4 v_radii;
flat out float v_sigma;
void main() {
  float margin = 3.0 * a_sigma + 1.0;
  vec2 lo = max(max(a_bounds.xy - margin, a_clip.xy - 1.0), a_limit.xy);
  vec2 hi = max(lo, min(min(a_bounds.xy + a_bounds.zw + margin, a_clip.xy + a_clip.zw + 1.0), a_limit.xy + a_limit.zw));
  v_pos = mix(lo, hi, unit_corner());
  gl_Position = to_clip_space(v_pos);
  v_bounds = a_bounds;
  v_clip = a_clip;
  v_clip_radii = a_clip_radii;
  v_color = premultiply(a_color);
  v_radii = a_radii;
  v_sigma = a_sigma;
  v_box = a_box;
  v_box_radii = a_box_radii;
}
)";

// The blurred rounded box: the Gaussian integrates in closed form (erf) along x across each
// row of the box, whose half width shrinks inside the corner circles; along y a few samples of
// the kernel suffice.
const char* const kShadowFs = R"(
in vec2 v_pos;
flat in vec4 v_bounds;
flat in vec4 v_clip;
flat in vec4 v_clip_radii;
flat in vec4 v_color;
flat in vec4 v_radii;
flat in float v_sigma;
flat in vec4 v_box;
flat in vec4 v_box_radii;
out vec4 frag;

float gaussian(float x, float sigma) {
  return exp(-(x * x) / (2.0 * sigma * sigma)) / (2.50662827 * sigma);
}

// Abramowitz-Stegun approximation of erf, two lanes at once.
vec2 erf2(vec2 x) {
  vec2 s = sign(x);
  vec2 a = abs(x);
  vec2 t = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
  t *= t;
  return s - s / (t * t);
}

// Blurred coverage of one row (height y from the centre) of the box, integrated along x.
float row_coverage(float x, float y, float sigma, float corner, vec2 half_size) {
  float dy = min(half_size.y - corner - abs(y), 0.0);
  float half_row = half_size.x - corner + sqrt(max(0.0, corner * corner - dy * dy));
  vec2 ends = 0.5 + 0.5 * erf2((x + vec2(-half_row, half_row)) * (0.70710678 / sigma));
  return ends.y - ends.x;
}

void main() {
  vec2 half_size = v_bounds.zw * 0.5;
  vec2 q = v_pos - (v_bounds.xy + half_size);
  float alpha;
  if (v_sigma < 0.25) {
    alpha = clamp(0.5 - rounded_box_sdf(v_pos, v_bounds.xy + half_size, half_size, v_radii), 0.0, 1.0);
  } else {
    float corner = min(pick_corner(q, v_radii), min(half_size.x, half_size.y));
    // Only the rows within three sigmas of this pixel contribute.
    float lo = clamp(-3.0 * v_sigma, q.y - half_size.y, q.y + half_size.y);
    float hi = clamp(3.0 * v_sigma, q.y - half_size.y, q.y + half_size.y);
    float step = (hi - lo) / 4.0;
    float y = lo + step * 0.5;
    alpha = 0.0;
    for (int i = 0; i < 4; ++i) {
      alpha += row_coverage(q.x, q.y - y, v_sigma, corner, half_size) * gaussian(y, v_sigma) * step;
      y += step;
    }
  }
  // Nothing under the box itself: a translucent box must not show its own shadow.
  float outside = 1.0 - rect_coverage(v_pos, v_box, v_box_radii);
  frag = v_color * (alpha * outside * rect_coverage(v_pos, v_clip, v_clip_radii));
}
)";

// The sprite turns about the centre of a_bounds, while its texture coordinates stay those of the
// unturned corner. A quarter turn takes the local offset (1, 0) to (0, 1), so the right edge ends
// up at the bottom. The strip is not trimmed to the clip or the limit here; kMonoFs masks both per
// pixel, and so v_limit holds two opposite corners instead of a size. The colour is passed on
// unpremultiplied because kMonoFs multiplies by alpha once the atlas's red channel and the masks
// are known.
const char* const kMonoVs = R"(
layout(location = 0) in vec4 a_bounds;
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_clip_radii;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_uv;  // texels
layout(location = 5) in float a_rotation;
layout(location = 6) in vec4 a_limit;
uniform sampler2D u_atlas;
out vec2 v_pos;
out vec2 v_uv;
flat out vec4 v_clip;
flat out vec4 v_clip_radii;
flat out vec4 v_color;
flat out vec4 v_limit;
void main() {
  vec2 unit = unit_corner();
  vec2 local = (unit - 0.5) * a_bounds.zw;
  float c = cos(a_rotation), s = sin(a_rotation);
  // y points down, so this turns clockwise on screen.
  v_pos = a_bounds.xy + a_bounds.zw * 0.5 + vec2(local.x * c - local.y * s, local.x * s + local.y * c);
  gl_Position = to_clip_space(v_pos);
  v_uv = (a_uv.xy + unit * a_uv.zw) / vec2(textureSize(u_atlas, 0));
  v_clip = a_clip;
  v_clip_radii = a_clip_radii;
  v_color = a_color;
  v_limit = vec4(a_limit.xy, a_limit.xy + a_limit.zw);
}
)";

// A turned sprite cannot be cut to its limit at its corners: the pixels outside it (whole-pixel
// edges) draw nothing instead.
const char* const kMonoFs = R"(
in vec2 v_pos;
in vec2 v_uv;
flat in vec4 v_clip;
flat in vec4 v_clip_radii;
flat in vec4 v_color;
flat in vec4 v_limit;
uniform sampler2D u_atlas;
out vec4 frag;
void main() {
  vec2 inside = step(v_limit.xy, v_pos) * step(v_pos, v_limit.zw);
  float alpha = texture(u_atlas, v_uv).r * v_color.a * rect_coverage(v_pos, v_clip, v_clip_radii) * inside.x * inside.y;
  frag = vec4(v_color.rgb * alpha, alpha);
}
)";

// Trimming the strip must trim the texture by the same share, so the cut corner is turned back
// into a fraction of the box before a_uv is applied. A box at x 100, 50 wide, with a limit
// starting at 110 begins at fraction 0.2; over 40 texels it starts 8 texels in. The division
// requires a_bounds to have a width and height above zero. Unlike kQuadVs, no rim is added around
// the box itself, so a_uv is never read beyond its rectangle by the corners of a visible strip.
const char* const kPolyVs = R"(
layout(location = 0) in vec4 a_bounds;
layout(location = 1) in vec4 a_clip;
layout(location = 2) in vec4 a_clip_radii;
layout(location = 3) in vec4 a_uv;
layout(location = 4) in vec4 a_radii;
layout(location = 5) in float a_opacity;
layout(location = 6) in vec4 a_limit;
uniform sampler2D u_atlas;
out vec2 v_pos;
out vec2 v_uv;
flat out vec4 v_bounds;
flat out vec4 v_clip;
flat out vec4 v_clip_radii;
flat out vec4 v_radii;
flat out float v_opacity;
void main() {
  vec2 lo = max(max(a_bounds.xy, a_clip.xy - 1.0), a_limit.xy);
  vec2 hi = max(lo, min(min(a_bounds.xy + a_bounds.zw, a_clip.xy + a_clip.zw + 1.0), a_limit.xy + a_limit.zw));
  vec2 unit = (mix(lo, hi, unit_corner()) - a_bounds.xy) / a_bounds.zw;
  v_pos = a_bounds.xy + unit * a_bounds.zw;
  gl_Position = to_clip_space(v_pos);
  v_uv = (a_uv.xy + unit * a_uv.zw) / vec2(textureSize(u_atlas, 0));
  v_bounds = a_bounds;
  v_clip = a_clip;
  v_clip_radii = a_clip_radii;
  v_radii = a_radii;
  v_opacity = a_opacity;
}
)";

// Since the texels are premultiplied, opacity and coverage scale all four channels alike. The
// box's own coverage is applied only when some corner is rounded. With square corners it would
// fade edges that fall between pixels: a pixel centre 0.2 inside the edge would be drawn at 0.7.
const char* const kPolyFs = R"(
in vec2 v_pos;
in vec2 v_uv;
flat in vec4 v_bounds;
flat in vec4 v_clip;
flat in vec4 v_clip_radii;
flat in vec4 v_radii;
flat in float v_opacity;
uniform sampler2D u_atlas;
out vec4 frag;
void main() {
  // The atlas stores premultiplied texels.
  vec4 texel = texture(u_atlas, v_uv);
  float cover = v_opacity * rect_coverage(v_pos, v_clip, v_clip_radii);
  if (any(greaterThan(v_radii, vec4(0.0)))) cover *= rect_coverage(v_pos, v_bounds, v_radii);
  frag = texel * cover;
}
)";

// One path piece an instance, set up on the CPU: a strip of its four pushed-out corners, and the
// edge and corner lines evaluated there (they interpolate exactly).
const char* const kPathVs = R"(
layout(location = 0) in vec4 a_strip01;
layout(location = 1) in vec4 a_strip23;
layout(location = 2) in vec4 a_edge_a;
layout(location = 3) in vec4 a_edge_b;
layout(location = 4) in vec4 a_edge_c;
layout(location = 5) in vec4 a_tip_a;
layout(location = 6) in vec4 a_tip_b;
layout(location = 7) in vec4 a_tip_c;
layout(location = 8) in vec4 a_color;
layout(location = 9) in float a_most;
out vec4 v_edge;  // per edge: 0.5 + the distance inside it, in pixels
out vec4 v_tip;   // per sharp corner: 0.5 + the distance short of it along its bisector
flat out vec3 v_color;
flat out float v_most;
void main() {
  vec2 q = gl_VertexID == 0 ? a_strip01.xy : gl_VertexID == 1 ? a_strip01.zw : gl_VertexID == 2 ? a_strip23.xy : a_strip23.zw;
  v_edge = a_edge_a * q.x + a_edge_b * q.y + a_edge_c;
  v_tip = a_tip_a * q.x + a_tip_b * q.y + a_tip_c;
  v_color = a_color.rgb;
  v_most = a_most;
  gl_Position = to_clip_space(q);
}
)";

// Into the coverage layer, blended (SRC_ALPHA_SATURATE, ONE; ONE, ONE): a piece adds its colour
// for no more of the pixel than is still uncovered.
const char* const kPathFs = R"(
in vec4 v_edge;
in vec4 v_tip;
flat in vec3 v_color;
flat in float v_most;
out vec4 frag;
void main() {
  vec4 e = clamp(v_edge, 0.0, 1.0);
  vec4 c = clamp(v_tip, 0.0, 1.0);
  frag = vec4(v_color, min(e.x * e.y * e.z * e.w * min(min(c.x, c.y), min(c.z, c.w)), v_most));
}
)";

// The coverage layer over the frame: its colour is already weighted by coverage; the run's alpha
// and its clip are applied here, once per pixel.
const char* const kPathCompositeFs = R"(
uniform sampler2D u_layer;
uniform float u_alpha;
uniform vec4 u_clip;
uniform vec4 u_clip_radii;
out vec4 frag;
void main() {
  vec2 pos = vec2(gl_FragCoord.x, u_viewport.y - gl_FragCoord.y);
  frag = texelFetch(u_layer, ivec2(gl_FragCoord.xy), 0) * (u_alpha * rect_coverage(pos, u_clip, u_clip_radii));
}
)";

// The pixels a frame redraws: rectangles (x, y, w, h) an instance, cleared to the frame's colour.
const char* const kDamageVs = R"(
layout(location = 0) in vec4 a_rect;  // an instance each
void main() { gl_Position = to_clip_space(a_rect.xy + unit_corner() * a_rect.zw); }
)";

// The colour is written as given, alpha included and without premultiplying, so u_color must
// already be in the form the target stores.
const char* const kDamageFs = R"(
uniform vec4 u_color;
out vec4 frag;
void main() { frag = u_color; }
)";

// Over rectangles (x, y, w, h), an instance each: the layer's area, or the parts of it a frame
// redraws.
const char* const kCompositeVs = R"(
layout(location = 0) in vec4 a_rect;
void main() { gl_Position = to_clip_space(a_rect.xy + unit_corner() * a_rect.zw); }
)";

// Layers have the framebuffer's size and orientation: one texel a pixel.
const char* const kCompositeFs = R"(
uniform sampler2D u_layer;
uniform float u_opacity;
out vec4 frag;
void main() { frag = texelFetch(u_layer, ivec2(gl_FragCoord.xy), 0) * u_opacity; }
)";

// The kept frame to the window: one texture read at interpolated texel centres and nothing
// else, the form a software GL copies fastest.
const char* const kCopyVs = R"(
layout(location = 0) in vec4 a_rect;
out vec2 v_uv;
void main() {
  vec2 p = a_rect.xy + unit_corner() * a_rect.zw;
  v_uv = vec2(p.x / u_viewport.x, 1.0 - p.y / u_viewport.y);
  gl_Position = to_clip_space(p);
}
)";

// With a texture of the viewport's size, the pixel centred at 10.5 in an 800 wide viewport reads
// 10.5 / 800, the centre of texel 10, so even linear filtering returns that texel unchanged.
const char* const kCopyFs = R"(
uniform sampler2D u_layer;
in vec2 v_uv;
out vec4 frag;
void main() { frag = texture(u_layer, v_uv); }
)";

namespace {
// Compiles one stage and returns its handle, which the caller then owns, or an error text with the
// driver's log. name only labels that text. A GL context must be current.
std::expected<GLuint, std::string> compile(GLenum stage, const char* name, const char* body) {
  GLuint shader = glCreateShader(stage);
  // The order matters: the version directive has to come before any other code, and it opens
  // kPrelude. Fragment stages get an empty middle part because gl_VertexID exists only in vertex
  // shaders.
  const char* parts[] = {kPrelude, stage == GL_VERTEX_SHADER ? kVertexPrelude : "", body};
  // A null length array means each part is read up to its terminating zero. GL copies the text
  // during the call, so parts may go out of scope.
  glShaderSource(shader, 3, parts, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  GLint len = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
  // The reported length counts the terminating zero and is 0 when there is no log. At least one
  // zeroed char keeps log.data() a valid empty string in that case.
  std::vector<char> log(std::size_t(std::max(len, 1)));
  glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
  // The log belongs to the shader object, so it is fetched before the deletion. No handle leaves
  // on this path, so the object has to be freed here.
  glDeleteShader(shader);
  return std::unexpected(std::string(name) + (stage == GL_VERTEX_SHADER ? " vertex" : " fragment") +
                         " shader: " + log.data());
}
}  // namespace

// Compiles both stages, then links them. On success the caller owns the program and must delete
// it; on failure no GL object is left behind, and the text names the step, such as "quad vertex
// shader: ..." or "quad program: ..." for the name "quad". Attribute locations are fixed in the
// sources, so nothing has to be bound before linking.
std::expected<GLuint, std::string> build_program(const char* name, const char* vs, const char* fs) {
  auto v = compile(GL_VERTEX_SHADER, name, vs);
  if (!v) return std::unexpected(v.error());
  auto f = compile(GL_FRAGMENT_SHADER, name, fs);
  if (!f) {
    // The vertex shader compiled and is not attached to anything yet, so it would leak on this
    // early return.
    glDeleteShader(*v);
    return std::unexpected(f.error());
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, *v);
  glAttachShader(program, *f);
  // Disagreements between the stages, such as a fragment input that no vertex output supplies,
  // surface here and not in compile().
  glLinkProgram(program);
  // Deleting an attached shader only marks it; GL frees it once the program goes. Doing this
  // before the status check covers the success and failure paths alike.
  glDeleteShader(*v);
  glDeleteShader(*f);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok) return program;
  GLint len = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
  std::vector<char> log(std::size_t(std::max(len, 1)));
  glGetProgramInfoLog(program, GLsizei(log.size()), nullptr, log.data());
  // Also releases the two shaders marked above, which were kept alive only by being attached. As
  // in compile(), the log must be read first.
  glDeleteProgram(program);
  return std::unexpected(std::string(name) + " program: " + log.data());
}

}  // namespace kit::shaders
