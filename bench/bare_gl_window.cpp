// The yardstick of the window benchmarks: a bare SDL2 window with an OpenGL 3.3 core context.
// It clears and shows one frame and writes "first-frame NS" (steady-clock nanoseconds) to stderr;
// then, given a rate (frames per second, the first argument), it goes on clearing and swapping
// at that rate, or else waits, until it is ended.
#include <SDL.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const double fps = argc > 1 ? std::atof(argv[1]) : 0;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* w = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 600,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!w || !SDL_GL_CreateContext(w)) return 1;
  SDL_GL_SetSwapInterval(0);
  glViewport(0, 0, 960, 600);
  glClearColor(0.09f, 0.11f, 0.17f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(w);
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::fprintf(stderr, "first-frame %lld\n", static_cast<long long>(ns));
  std::fflush(stderr);

  if (fps <= 0) {
    for (SDL_Event e; SDL_WaitEvent(&e);)
      if (e.type == SDL_QUIT) return 0;
    return 0;
  }
  const Uint64 period = Uint64(double(SDL_GetPerformanceFrequency()) / fps);
  Uint64 next = SDL_GetPerformanceCounter();
  for (unsigned n = 1;; ++n) {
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
