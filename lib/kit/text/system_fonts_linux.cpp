/*
 * Asks fontconfig which installed fonts can draw a character, calling it through pointers found
 * with dlsym. load() yields a Lib only when the library, each listed function and a configuration
 * are all there. find() then sorts the fonts against a sans-serif pattern and keeps the first four
 * files that pass its own checks.
 */
#include "system_fonts.hpp"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

namespace kit::text {

struct SystemFonts::Lib {
  void* handle = nullptr;
  FcConfig* config = nullptr;
// This one list both declares the member pointers and fills them in load(), so a function called
// as `fc.Name` has to be added here. The header is used for the types only, through decltype.
#define KIT_FC_FUNCS(X)                                                                                        \
  X(FcInitLoadConfigAndFonts) X(FcConfigDestroy) X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternAddString) \
  X(FcPatternAddCharSet) X(FcPatternAddBool) X(FcCharSetCreate) X(FcCharSetAddChar) X(FcCharSetDestroy)       \
  X(FcCharSetHasChar) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontSort) X(FcFontSetDestroy)          \
  X(FcPatternGetCharSet) X(FcPatternGetString) X(FcPatternGetInteger) X(FcPatternGetBool)
#define KIT_FC_MEMBER(name) decltype(&::name) name = nullptr;
  KIT_FC_FUNCS(KIT_FC_MEMBER)

  bool load() {
    handle = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
#define KIT_FC_LOAD(name)                                                 \
  name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!name) return false;
    KIT_FC_FUNCS(KIT_FC_LOAD)
    config = FcInitLoadConfigAndFonts();
    return config != nullptr;
  }
  // The library stays loaded: its process-wide caches may be shared with other users of
  // fontconfig in the process (other libraries may load it), and FcFini would pull them away.
  ~Lib() {
    if (config && FcConfigDestroy) FcConfigDestroy(config);
  }
};

SystemFonts::Lib* SystemFonts::load() {
  auto* lib = new Lib;
  if (lib->load()) return lib;
  delete lib;
  return nullptr;
}

void SystemFonts::destroy(Lib* lib) { delete lib; }

std::vector<SystemFontFile> SystemFonts::find(Lib& fc, char32_t cp) {
  std::vector<SystemFontFile> out;
  FcPattern* pattern = fc.FcPatternCreate();
  FcCharSet* wanted = fc.FcCharSetCreate();
  fc.FcCharSetAddChar(wanted, FcChar32(cp));
  fc.FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  fc.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  fc.FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  fc.FcConfigSubstitute(fc.config, pattern, FcMatchPattern);
  fc.FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // FcFalse turns trimming off, so a font is kept even if the ones before it already cover its
  // characters.
  FcFontSet* set = fc.FcFontSort(fc.config, pattern, FcFalse, nullptr, &result);
  if (set) {
    for (int i = 0; i < set->nfont && out.size() < 4; ++i) {
      FcPattern* font = set->fonts[i];
      FcCharSet* has = nullptr;
      // The sort orders fonts by closeness and does not promise coverage, so the character is
      // checked in each one. `has` belongs to the font's pattern and is not destroyed here.
      if (fc.FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !fc.FcCharSetHasChar(has, FcChar32(cp)))
        continue;
      FcBool scalable = FcFalse;
      if (fc.FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
      FcChar8* file = nullptr;
      int index = 0;
      if (fc.FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      fc.FcPatternGetInteger(font, FC_INDEX, 0, &index);
      // The path is copied into a std::string here because `file` points into the set, which is
      // destroyed below.
      out.push_back({reinterpret_cast<const char*>(file), index});
    }
    fc.FcFontSetDestroy(set);
  }
  fc.FcCharSetDestroy(wanted);
  fc.FcPatternDestroy(pattern);
  return out;
}

}  // namespace kit::text
