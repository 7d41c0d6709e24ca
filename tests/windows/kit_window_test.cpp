// The kit's window as a Windows program: it opens through SDL's Windows driver, draws a frame that
// reads back right, and its Windows sides (the window's HWND, the Win32 clipboard) work.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "kit/clipboard.hpp"
#include "kit/div.hpp"
#include "kit_window_harness.hpp"

using kit::AnyElement;
using kit::App;
using kit::Rgba;
using kit::Window;

namespace {

class KitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = kit_test::Harness::open("kit window test", [](Window&, App&) { return AnyElement(kit::div()); });
    ASSERT_TRUE(h_) << "no window";
  }
  std::unique_ptr<kit_test::Harness> h_;
};

TEST_F(KitWindowTest, DrawsAFrameThatReadsBack) {
  h_->set_render([](Window&, App&) {
    return AnyElement(kit::div().size_full().relative().bg(Rgba::hex(0x0000ffff)).child(
        kit::div().absolute().left(100).top(50).w(200).h(100).bg(Rgba::hex(0xff0000ff))));
  });
  auto c = h_->capture();
  ASSERT_GT(c.width, 0);
  ASSERT_GT(c.height, 0);
  struct Case {
    int x, y, r, g, b;
  } cases[] = {{10, 10, 0, 0, 255}, {150, 100, 255, 0, 0}, {299, 149, 255, 0, 0}, {301, 151, 0, 0, 255}};
  for (const auto& k : cases) {
    auto p = c.at(k.x, k.y);
    EXPECT_NEAR(p.r, k.r, 3) << k.x << "," << k.y;
    EXPECT_NEAR(p.g, k.g, 3) << k.x << "," << k.y;
    EXPECT_NEAR(p.b, k.b, 3) << k.x << "," << k.y;
  }
}

TEST_F(KitWindowTest, NativeHandleIsTheWindowsHwnd) {
  HWND hwnd = reinterpret_cast<HWND>(std::uintptr_t(h_->window().native_handle()));
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindow(hwnd));
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"kit window test");
}

// No item, an empty text and a text are three different answers.
TEST_F(KitWindowTest, ClipboardTellsNoItemFromEmptyText) {
  kit::Clipboard clipboard;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(clipboard.read_text(), std::nullopt);

  clipboard.write_text("");
  EXPECT_EQ(clipboard.read_text(), std::optional<std::string>(""));

  clipboard.write_text("Später 漢字");
  EXPECT_EQ(clipboard.read_text(), std::optional<std::string>("Später 漢字"));

  // Another program's text is read as it is.
  const wchar_t other[] = L"from elsewhere";
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof(other));
  std::memcpy(GlobalLock(mem), other, sizeof(other));
  GlobalUnlock(mem);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
  EXPECT_EQ(clipboard.read_text(), std::optional<std::string>("from elsewhere"));
}

}  // namespace
