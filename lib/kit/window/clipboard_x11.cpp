#include "kit/clipboard.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kit {

namespace {

// SDL's own X connection: a query on it is a round trip that also flushes SDL's pending
// selection requests, so the owner seen right after a write is the one SDL set.
::Display* sdl_x11_display() {
  SDL_Window* w = SDL_GL_GetCurrentWindow();
  if (!w) w = SDL_GetKeyboardFocus();
  if (!w) w = SDL_GetMouseFocus();
  if (!w) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

std::optional<unsigned long> clipboard_owner() {
  ::Display* d = sdl_x11_display();
  if (!d) return std::nullopt;
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  return XGetSelectionOwner(d, clipboard);
}

std::string sdl_text() {
  char* t = SDL_GetClipboardText();
  std::string s = t ? t : "";
  SDL_free(t);
  return s;
}

}  // namespace

void Clipboard::write_text(std::string text) {
  SDL_SetClipboardText(text.c_str());
  owner_ = clipboard_owner().value_or(0);
  written_ = std::move(text);
}

std::optional<std::string> Clipboard::read_text() const {
  auto owner = clipboard_owner();
  if (!owner) {
    // Not X11 (or no window yet): SDL's answer is all there is.
    if (!SDL_HasClipboardText()) return written_ && written_->empty() ? written_ : std::nullopt;
    return sdl_text();
  }
  if (*owner == None) return std::nullopt;
  if (written_ && *owner == owner_) return written_;
  return sdl_text();
}

}  // namespace kit
