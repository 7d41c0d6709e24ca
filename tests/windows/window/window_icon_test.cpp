// The window's icons under Wine, read back from the system: a program that carries an icon
// resource (this test carries the launcher's) shows that one on its title bar and taskbar, each
// size drawn from its own image, and an icon handed over as pixels does not replace it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"

namespace {

// The icon drawn on black at its own size: what the system would show.
std::vector<std::uint32_t> pixels_of(HICON icon, int& width, int& height) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAP bm{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  width = bm.bmWidth;
  height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, dib);
  std::vector<std::uint32_t> out;
  if (DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL)) {
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    out.assign(p, p + std::size_t(width) * std::size_t(height));
  }
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
  return out;
}

struct Drawn {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

Drawn draw(HICON icon) {
  Drawn d;
  d.pixels = pixels_of(icon, d.width, d.height);
  return d;
}

// The program's icon resource at one size, loaded afresh.
Drawn resource_icon(int width, int height) {
  HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, width, height, 0));
  EXPECT_NE(icon, nullptr);
  Drawn d = draw(icon);
  DestroyIcon(icon);
  return d;
}

void expect_same(const Drawn& shown, const Drawn& resource, const char* what) {
  ASSERT_FALSE(shown.pixels.empty()) << what;
  EXPECT_EQ(shown.width, resource.width) << what;
  EXPECT_EQ(shown.height, resource.height) << what;
  EXPECT_TRUE(shown.pixels == resource.pixels) << what << " is not the program's icon";
}

class WindowIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = kit_test::Harness::open("Vorn icon test", [](kit::Window&, kit::App&) { return kit::AnyElement(kit::div()); });
    ASSERT_TRUE(h_);
    hwnd_ = reinterpret_cast<HWND>(std::uintptr_t(h_->window().native_handle()));
    ASSERT_TRUE(IsWindow(hwnd_));
  }
  // What the window shows now, the title bar's (small) and the taskbar's (big) icon, against the
  // resource at the sizes the system asks for.
  void expect_program_icons() {
    HICON big = reinterpret_cast<HICON>(SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0));
    HICON small = reinterpret_cast<HICON>(SendMessageW(hwnd_, WM_GETICON, ICON_SMALL, 0));
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    const int bx = GetSystemMetrics(SM_CXICON), by = GetSystemMetrics(SM_CYICON);
    const int sx = GetSystemMetrics(SM_CXSMICON), sy = GetSystemMetrics(SM_CYSMICON);
    expect_same(draw(big), resource_icon(bx, by), "the big icon");
    expect_same(draw(small), resource_icon(sx, sy), "the small icon");
    // The window class's icons, which the system falls back on, are the program's too.
    HICON class_big = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICON));
    HICON class_small = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICONSM));
    ASSERT_NE(class_big, nullptr);
    ASSERT_NE(class_small, nullptr);
    expect_same(draw(class_big), resource_icon(bx, by), "the class's big icon");
    expect_same(draw(class_small), resource_icon(sx, sy), "the class's small icon");
  }
  std::unique_ptr<kit_test::Harness> h_;
  HWND hwnd_ = nullptr;
};

TEST_F(WindowIcon, TheWindowShowsTheProgramsIconResourceAtEachSize) {
  expect_program_icons();
  // The sizes differ: each is its own image of the group, not one scaled for both.
  HICON big = reinterpret_cast<HICON>(SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0));
  HICON small = reinterpret_cast<HICON>(SendMessageW(hwnd_, WM_GETICON, ICON_SMALL, 0));
  EXPECT_NE(draw(big).width, draw(small).width);
}

TEST_F(WindowIcon, AnIconFromPixelsDoesNotReplaceTheResource) {
  // An opaque magenta 64 × 64 picture, as the launcher hands its emblem over.
  kit::WindowIcon magenta{64, 64, {}};
  for (int i = 0; i < 64 * 64; ++i) magenta.rgba.insert(magenta.rgba.end(), {255, 0, 255, 255});
  h_->window().set_icon(magenta);
  h_->pump(std::chrono::milliseconds(100));
  expect_program_icons();
}

}  // namespace
