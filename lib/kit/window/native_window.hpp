// What the window needs of the windowing system beyond SDL: one implementation per system
// (native_window_x11.cpp, native_window_windows.cpp), chosen by the build.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

namespace kit::native {

// The application id the desktop groups the window by; set before the window is first shown.
void set_app_id(SDL_Window* window, const std::string& app_id);
// The system's own id of the window (X11 window, HWND), 0 where there is none.
std::uint64_t window_handle(SDL_Window* window);
// Maps the window and raises it at once, past SDL (which waits for the map); false leaves the
// showing to SDL.
bool map_raised(SDL_Window* window);
// The window's position on the screen as the system knows it, where SDL's may be stale; false
// leaves it to SDL.
bool window_position(SDL_Window* window, int& x, int& y);
// Hands the pointer to the system for a move of the window, as a title-bar drag would. True when
// a release of the left button was queued that the window must swallow.
bool start_move(SDL_Window* window);
// Whether drag areas move the window through SDL's hit test; where not, a left press on one calls
// start_move once the press's listeners have run.
bool drags_by_hit_test();
// Gives the window the program's own icon (the first icon group of the executable's resources) at
// the sizes the system asks for; false where the program carries none, and an icon from pixels is
// used instead.
bool apply_program_icon(SDL_Window* window);
// Hands the heap's free pages back to the system: large blocks freed (a window-sized texture of
// a software GL, a decoded picture) otherwise stay resident for the allocator's next use.
void release_free_memory();

}  // namespace kit::native
