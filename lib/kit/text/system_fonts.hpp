// System fonts that can draw a character. On Linux fontconfig answers, loaded at run time: where
// the library is missing there are simply no system fallbacks (system_fonts_linux.cpp). On
// Windows the faces of its Fonts folder (system_fonts_windows.cpp). The loading and its thread
// are shared (system_fonts.cpp).
#pragma once

#include <future>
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

  // Starts loading the system's font list on a thread of its own (tens of milliseconds), so
  // that the first fallback in a frame does not wait for it. Once only.
  void start_loading();

  // Files with a face that covers `cp`, best first (sans-serif preferred). Waits for a load
  // that is under way, or loads here.
  std::vector<SystemFontFile> fonts_for(char32_t cp);

  struct Lib;

 private:
  // One side per system: the font list loaded (nullptr where there is none), freed, asked.
  static Lib* load();
  static void destroy(Lib* lib);
  static std::vector<SystemFontFile> find(Lib& lib, char32_t cp);

  Lib* lib_ = nullptr;  // loaded on first use
  bool tried_ = false;
  std::future<Lib*> loading_;
};

}  // namespace kit::text
