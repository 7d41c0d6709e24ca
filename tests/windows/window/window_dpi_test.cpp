// The kit's window at the system's DPI under Wine: its size is logical pixels, it is as many
// device pixels larger as the DPI says, and it is drawn at that scale with edges on whole device
// pixels, not drawn small and stretched. Run at 96 and at 144 DPI, each in a Wine prefix of its
// own.
#include <gtest/gtest.h>
#include <windows.h>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"

namespace {

int system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

TEST(WindowDpi, TheWindowIsLogicalPixelsDrawnAtTheSystemsScale) {
  const int dpi = system_dpi();
  std::printf("system DPI %d\n", dpi);
  auto h = kit_test::Harness::open("Vorn DPI test", [](kit::Window&, kit::App&) {
    // A red line one logical pixel wide at x = 101 and a green box of 10 × 10 at (200, 100).
    return kit::AnyElement(kit::div().size_full().relative().bg(kit::Rgba::hex(0x000000ff))
                               .child(kit::div().absolute().left(101).top(0).w(1).h(600).bg(kit::Rgba::hex(0xff0000ff)))
                               .child(kit::div().absolute().left(200).top(100).w(10).h(10).bg(kit::Rgba::hex(0x00ff00ff))));
  });
  ASSERT_TRUE(h);
  const float scale = float(dpi) / 96.0f;
  EXPECT_EQ(h->window().viewport_size().width, 960);
  EXPECT_EQ(h->window().viewport_size().height, 600);
  EXPECT_FLOAT_EQ(h->window().scale_factor(), scale);
  HWND hwnd = reinterpret_cast<HWND>(std::uintptr_t(h->window().native_handle()));
  RECT client{};
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right - client.left, int(960 * scale));
  EXPECT_EQ(client.bottom - client.top, int(600 * scale));

  auto c = h->capture();
  ASSERT_EQ(c.width, int(960 * scale));
  ASSERT_EQ(c.height, int(600 * scale));
  const int row = c.height / 2;
  int lit = 0, soft = 0, first_red = -1;
  for (int x = 0; x < c.width; ++x) {
    const int r = c.at(x, row).r;
    if (r <= 20) continue;
    ++lit;
    soft += r < 250;
    if (first_red < 0) first_red = x;
  }
  // Sharp: the line is whole device pixels at full colour, none of the blur that stretching a
  // smaller picture gives; it starts at 101 × scale, on the whole pixel either side.
  EXPECT_EQ(soft, 0);
  EXPECT_GE(lit, int(scale));
  EXPECT_LE(lit, int(scale + 0.99f));
  EXPECT_GE(first_red, int(101 * scale));
  EXPECT_LE(first_red, int(101 * scale + 0.99f));
  // The box: 10 logical pixels, 10 × scale device pixels, from 200 × scale.
  const int box_row = int(105 * scale);
  int green = 0;
  for (int x = 0; x < c.width; ++x) green += c.at(x, box_row).g > 128;
  EXPECT_NEAR(green, 10 * scale, 1);
  EXPECT_GT(c.at(int(205 * scale), box_row).g, 250);
}

}  // namespace
