// The yardstick of screens_bench: a bare SDL2 window with a GL 3.3 core context, cleared and
// swapped at a given rate (frames per second, the first argument) until killed.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const double fps = argc > 1 ? std::atof(argv[1]) : 30;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* w = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 600,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!w || !SDL_GL_CreateContext(w)) return 1;
  SDL_GL_SetSwapInterval(0);
  const Uint64 period = Uint64(double(SDL_GetPerformanceFrequency()) / (fps > 0 ? fps : 30));
  Uint64 next = SDL_GetPerformanceCounter();
  for (unsigned n = 0;; ++n) {
    for (SDL_Event e; SDL_PollEvent(&e);)
      if (e.type == SDL_QUIT) return 0;
    glClearColor(0.09f, 0.11f, 0.17f + float(n % 2) * 0.001f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(w);
    next += period;
    const Uint64 now = SDL_GetPerformanceCounter();
    if (next > now) SDL_Delay(Uint32((next - now) * 1000 / SDL_GetPerformanceFrequency()));
  }
}
