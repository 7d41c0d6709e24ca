#include "native_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

namespace kit::native {

namespace {

HWND hwnd_of(SDL_Window* w) {
  if (!w) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return nullptr;
  return info.info.win.window;
}

}  // namespace

// Windows groups windows by the program's own identity; nothing to set per window.
void set_app_id(SDL_Window*, const std::string&) {}

std::uint64_t window_handle(SDL_Window* window) { return std::uint64_t(reinterpret_cast<std::uintptr_t>(hwnd_of(window))); }

bool map_raised(SDL_Window*) { return false; }

// SDL follows every move through WM_WINDOWPOSCHANGED.
bool window_position(SDL_Window*, int&, int&) { return false; }

// The system's own title-bar move: it runs its loop until the button is released, and SDL then
// reports that release, which the window swallows as on X11.
bool start_move(SDL_Window* window) {
  HWND hwnd = hwnd_of(window);
  if (!hwnd) return false;
  SDL_CaptureMouse(SDL_FALSE);
  ReleaseCapture();
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return true;
}

}  // namespace kit::native
