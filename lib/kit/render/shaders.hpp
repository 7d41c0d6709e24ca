// GLSL sources of the renderer and the helper that builds a program from them.
#pragma once

#include <epoxy/gl.h>

#include <expected>
#include <string>

namespace kit::shaders {

extern const char* const kQuadVs;
extern const char* const kQuadFs;
extern const char* const kShadowVs;
extern const char* const kShadowFs;
extern const char* const kMonoVs;
extern const char* const kMonoFs;
extern const char* const kPolyVs;
extern const char* const kPolyFs;
extern const char* const kPathVs;
extern const char* const kPathFs;
extern const char* const kCompositeVs;
extern const char* const kCompositeFs;
extern const char* const kCopyVs;
extern const char* const kCopyFs;
extern const char* const kPathCompositeFs;
extern const char* const kDamageVs;
extern const char* const kDamageFs;

// Compiles and links; the common prelude (version, viewport transform, SDF helpers) is
// prepended to both stages.
std::expected<GLuint, std::string> build_program(const char* name, const char* vs, const char* fs);

}  // namespace kit::shaders
