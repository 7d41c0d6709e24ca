// The launcher program starting, watched from the X server: its window is mapped only with its
// first complete frame, so the first pixels of it on the screen already hold the start-up
// screen, never black, empty or only the backdrop.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "temp_folder.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace launcher_test {
namespace {

using namespace std::chrono_literals;

// A server that takes connections and never answers: the start-up check waits on it, so the
// start-up screen stays.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

constexpr std::uint32_t kMagenta = 0xFF00FF;  // the bare screen, where no window has drawn

struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0xRRGGBB
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
  int count(int x0, int y0, int x1, int y1, bool (*pred)(std::uint32_t)) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(at(x, y));
    return n;
  }
};

// What the screen shows in a rectangle (the root window: what a person would see there).
Screen grab(Display* d, int x, int y, int w, int h) {
  Screen s;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return s;
  s.width = w;
  s.height = h;
  s.px.reserve(std::size_t(w) * std::size_t(h));
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) s.px.push_back(std::uint32_t(XGetPixel(img, xx, yy)) & 0xFFFFFF);
  XDestroyImage(img);
  return s;
}

int channel(std::uint32_t p, int shift) { return int(p >> shift & 0xFF); }
bool magenta(std::uint32_t p) { return p == kMagenta; }
bool bright(std::uint32_t p) { return channel(p, 16) > 200 && channel(p, 8) > 200 && channel(p, 0) > 200; }
bool muted(std::uint32_t p) { return channel(p, 16) > 70 && std::abs(channel(p, 16) - channel(p, 0)) < 20; }

TEST(FirstFrame, TheWindowAppearsHoldingTheStartUpScreen) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d) << "no X display";
  const ::Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, kMagenta);
  XClearWindow(d, root);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  SilentServer server;
  ASSERT_NE(server.port(), 0);
  vorn_test::TempFolder temp;
  Child launcher(VORN_TEST_LAUNCHER_PATH,
                 {{"LOCALAPPDATA", temp.path().string()},
                  {"VORN_TEST_API_BASE", "https://127.0.0.1:" + std::to_string(server.port())},
                  {"-APPIMAGE", ""},
                  {"-APPDIR", ""}},
                 temp.path() / "launcher.out");
  ASSERT_TRUE(launcher.started());

  // Watch the window from its creation; poll its map state, and once mapped, the screen under it
  // until the window's first pixels are there.
  ::Window window = 0;
  bool unmapped_seen = false;
  std::optional<Screen> first;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!first && std::chrono::steady_clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == CreateNotify && e.xcreatewindow.width == 960 && e.xcreatewindow.height == 600)
        window = e.xcreatewindow.window;
    }
    if (!window) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a)) break;
    if (a.map_state != IsViewable) {
      unmapped_seen = true;
      std::this_thread::sleep_for(1ms);
      continue;
    }
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child);
    Screen s = grab(d, x, y, 960, 600);
    ASSERT_EQ(s.px.size(), 960u * 600u);
    // Mapped with nothing of it on the screen yet (the screen as it was): look again.
    if (s.count(0, 0, 960, 600, magenta) == 960 * 600) continue;
    first = std::move(s);
  }
  ASSERT_NE(window, 0u) << "no launcher window";
  EXPECT_TRUE(unmapped_seen) << "the window was already mapped when first seen";
  ASSERT_TRUE(first) << "the window never showed anything";
  const Screen& s = *first;

  // Complete: not a pixel of it left undrawn, and not black.
  EXPECT_EQ(s.count(0, 0, 960, 600, magenta), 0) << "drawn in part";
  double luma = 0;
  for (std::uint32_t p : s.px) luma += 0.2126 * channel(p, 16) + 0.7152 * channel(p, 8) + 0.0722 * channel(p, 0);
  EXPECT_GT(luma / double(s.px.size()), 5.0) << "black";
  // The start-up screen, in full, on top of the backdrop: the wordmark's two halves, the
  // caption under the track, the window controls.
  EXPECT_GT(s.count(339, 213, 480, 303, bright), 800) << "the wordmark's left half";
  EXPECT_GT(s.count(480, 213, 621, 303, bright), 800) << "the wordmark's right half";
  EXPECT_GE(s.count(400, 360, 560, 390, muted), 60) << "LOOKING FOR UPDATES";
  EXPECT_GE(s.count(960 - 46 + 15, 11, 960 - 46 + 31, 25, bright), 12) << "the close control";
  XCloseDisplay(d);
}

}  // namespace
}  // namespace launcher_test
