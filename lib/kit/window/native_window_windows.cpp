#include "native_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <malloc.h>
#include <windows.h>

#include <string>

namespace kit::native {

namespace {

HWND hwnd_of(SDL_Window* w) {
  if (!w) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return nullptr;
  return info.info.win.window;
}

// A number, or a name copied out (the system's string lasts only for the callback).
struct IconName {
  LPCWSTR id = nullptr;
  std::wstring text;
  LPCWSTR get() const { return text.empty() ? id : text.c_str(); }
};

BOOL CALLBACK take_first_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  auto* n = reinterpret_cast<IconName*>(out);
  if (IS_INTRESOURCE(name)) n->id = name;
  else n->text = name;
  return FALSE;
}

// Loads one size of the program's first icon group; the system keeps shared icons for the
// process's lifetime.
HICON program_icon(int metric_x, int metric_y) {
  HMODULE self = GetModuleHandleW(nullptr);
  IconName name;
  EnumResourceNamesW(self, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, take_first_name, LONG_PTR(&name));
  if (!name.get()) return nullptr;
  return static_cast<HICON>(
      LoadImageW(self, name.get(), IMAGE_ICON, GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_SHARED));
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

// Windows runs the move from the caption message that start_move posts on the press; SDL's hit
// test would take the press from the window before its listeners see it.
bool drags_by_hit_test() { return false; }

// The title bar's and the taskbar's icons, each drawn for its own size from the resource, in
// place of one bitmap scaled by the system.
bool apply_program_icon(SDL_Window* window) {
  HWND hwnd = hwnd_of(window);
  if (!hwnd) return false;
  HICON big = program_icon(SM_CXICON, SM_CYICON);
  HICON small = program_icon(SM_CXSMICON, SM_CYSMICON);
  if (!big || !small) return false;
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, LPARAM(big));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, LPARAM(small));
  // The class's too, which the system falls back on (SDL's own pick from the file is, for the
  // small one, not the group's image of that size under Wine).
  SetClassLongPtrW(hwnd, GCLP_HICON, LONG_PTR(big));
  SetClassLongPtrW(hwnd, GCLP_HICONSM, LONG_PTR(small));
  return true;
}

void release_free_memory() { _heapmin(); }

}  // namespace kit::native
