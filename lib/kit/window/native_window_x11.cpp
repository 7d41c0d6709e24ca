#include "native_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <malloc.h>

#include <optional>

namespace kit::native {

namespace {

struct X11Ids {
  ::Display* display = nullptr;
  ::Window window = 0;
};

std::optional<X11Ids> x11_ids(SDL_Window* w) {
  if (!w) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11Ids{info.info.x11.display, info.info.x11.window};
}

}  // namespace

// SDL reads its WM_CLASS only at video start-up, so the class hint is set on the window itself.
void set_app_id(SDL_Window* window, const std::string& app_id) {
  auto ids = x11_ids(window);
  if (!ids) return;
  XClassHint hint;
  std::string name = app_id;
  hint.res_name = name.data();
  hint.res_class = name.data();
  XSetClassHint(ids->display, ids->window, &hint);
  XFlush(ids->display);
}

std::uint64_t window_handle(SDL_Window* window) {
  auto ids = x11_ids(window);
  return ids ? std::uint64_t(ids->window) : 0;
}

bool map_raised(SDL_Window* window) {
  auto ids = x11_ids(window);
  if (!ids) return false;
  XMapRaised(ids->display, ids->window);
  return true;
}

// Under a reparenting window manager SDL can miss a move it did not make; the server knows.
bool window_position(SDL_Window* window, int& x, int& y) {
  auto ids = x11_ids(window);
  if (!ids) return false;
  ::Window child = 0;
  XTranslateCoordinates(ids->display, ids->window, DefaultRootWindow(ids->display), 0, 0, &x, &y, &child);
  return true;
}

bool start_move(SDL_Window* window) {
  auto ids = x11_ids(window);
  if (!ids) return false;
  SDL_CaptureMouse(SDL_FALSE);
  ::Display* d = ids->display;
  ::Window root = DefaultRootWindow(d);
  ::Window root_ret = 0, child_ret = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  XQueryPointer(d, ids->window, &root_ret, &child_ret, &root_x, &root_y, &win_x, &win_y, &mask);
  XUngrabPointer(d, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = ids->window;
  ev.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = root_x;
  ev.xclient.data.l[1] = root_y;
  ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
  ev.xclient.data.l[3] = Button1;
  ev.xclient.data.l[4] = 1;  // a normal application
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
  // SDL still believes the button is down and would drop the next press; a release queued on its
  // own connection sets that right. The window swallows the release it turns into.
  XEvent up{};
  up.xbutton.type = ButtonRelease;
  up.xbutton.display = d;
  up.xbutton.window = ids->window;
  up.xbutton.root = root;
  up.xbutton.x = win_x;
  up.xbutton.y = win_y;
  up.xbutton.x_root = root_x;
  up.xbutton.y_root = root_y;
  up.xbutton.state = Button1Mask;
  up.xbutton.button = Button1;
  up.xbutton.same_screen = True;
  XPutBackEvent(d, &up);
  return true;
}

// The window manager runs the move from the hit test's answer.
bool drags_by_hit_test() { return true; }

// Desktop files name the icon; the window carries only what the program hands it.
bool apply_program_icon(SDL_Window*) { return false; }

void release_free_memory() { malloc_trim(0); }

}  // namespace kit::native
