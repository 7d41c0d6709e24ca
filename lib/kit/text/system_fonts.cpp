/*
 * Loads the platform's font list at most once, on a worker or on the asking thread, and frees it
 * at destruction, even when a started load was never asked for.
 */
#include "system_fonts.hpp"

namespace kit::text {

SystemFonts::SystemFonts() = default;
SystemFonts::~SystemFonts() {
  if (loading_.valid()) destroy(loading_.get());
  destroy(lib_);
}

void SystemFonts::start_loading() {
  if (tried_ || loading_.valid()) return;
  loading_ = std::async(std::launch::async, load);
}

std::vector<SystemFontFile> SystemFonts::fonts_for(char32_t cp) {
  if (!tried_) {
    tried_ = true;
    lib_ = loading_.valid() ? loading_.get() : load();
  }
  if (!lib_) return {};
  return find(*lib_, cp);
}

}  // namespace kit::text
