// System fonts that can draw a character, asked of fontconfig. Fontconfig is loaded at run
// time: where the library is missing there are simply no system fallbacks.
#pragma once

#include <string>
#include <vector>

namespace kit::text {

struct SystemFontFile {
  std::string path;
  int index = 0;
};

class SystemFonts {
 public:
  SystemFonts();
  ~SystemFonts();
  SystemFonts(const SystemFonts&) = delete;
  SystemFonts& operator=(const SystemFonts&) = delete;

  // Files with a face that covers `cp`, best first (sans-serif preferred).
  std::vector<SystemFontFile> fonts_for(char32_t cp);

  struct Lib;

 private:
  Lib* lib_ = nullptr;  // loaded on first use
  bool tried_ = false;
};

}  // namespace kit::text
