// The screens end to end: the launcher program against the real studio server, driven only by
// keys and clicks in its window, on a fresh data folder each, with a Secret Service of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kit/image.hpp"
#include "launcher/jobs.hpp"
#include "launcher_world.hpp"
#include "support/xdotool.hpp"

namespace launcher_test {
namespace {

using kit_test::xdotool;

constexpr const char* kPassword = "correct horse battery staple";

class Card {
 public:
  explicit Card(LauncherWorld& w) : w_(w) {}

  bool open() {
    for (int i = 0; i < 750 && !wid_; ++i) {
      wid_ = kit_test::find_window("Vorn");
      if (!wid_) std::this_thread::sleep_for(20ms);
    }
    if (!wid_ || !xdotool("windowfocus --sync " + *wid_)) return false;
    std::this_thread::sleep_for(600ms);  // the card's entrance
    return true;
  }
  void click(int x, int y) {
    ASSERT_TRUE(xdotool("mousemove --window " + *wid_ + " --sync " + std::to_string(x) + " " + std::to_string(y) +
                        " sleep 0.15 click 1 sleep 0.05 mousemove --window " + *wid_ + " 700 300"));
    std::this_thread::sleep_for(150ms);
  }
  // Text goes to the input handler of the last frame drawn: give a focus change a frame.
  void type(const std::string& text) {
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(xdotool("type --delay 20 '" + text + "'"));
  }
  void key(const std::string& k) { ASSERT_TRUE(xdotool("key " + k)); }
  // The window as it is on the screen now, decoded.
  kit::RgbaImage shot(const std::string& name) {
    const fs::path file = fs::path(VORN_SHOTS_DIR) / ("e2e-" + name + ".png");
    fs::create_directories(file.parent_path());
    std::system(("import -window " + *wid_ + " " + file.string() + " 2>/dev/null").c_str());
    const std::string bytes = read_text(file);
    auto decoded = kit::decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return decoded ? *decoded : kit::RgbaImage{};
  }
  std::string clipboard() { return kit_test::shell_output("xclip -o -selection clipboard 2>/dev/null; printf '|'"); }

 private:
  LauncherWorld& w_;
  std::optional<std::string> wid_;
};

int count_danger(const kit::RgbaImage& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  if (img.width < x1 || img.height < y1) return -1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = &img.pixels[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
      n += std::abs(p[0] - 0xEF) < 12 && std::abs(p[1] - 0x5D) < 12 && std::abs(p[2] - 0x4F) < 12;
    }
  return n;
}

TEST(ScreensEndToEnd, ANewAccountTheRecoveryCodeARestartSignOutAndANewPassword) {
  LauncherWorld w;
  const std::string name = w.fresh_name();
  auto child = w.start();
  Card card(w);
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  ASSERT_TRUE(card.open());

  // Create an account on the card.
  card.click(98, 472);  // "Create account"
  EXPECT_EQ(w.wait_for_screen("door 1"), "door 1: ");
  card.type(name);
  card.key("Tab");
  card.type(kPassword);
  card.key("Return");
  EXPECT_EQ(w.wait_for_screen("recovery-code"), "recovery-code");
  std::this_thread::sleep_for(600ms);
  card.shot("recovery-code");
  card.click(122, 375);  // COPY
  const std::string copied = card.clipboard();
  ASSERT_GT(copied.size(), 8u);
  ASSERT_EQ(copied.back(), '|');
  const std::string code = copied.substr(0, copied.size() - 1);
  EXPECT_EQ(code.find_first_of(" \n\r\t"), std::string::npos) << "exactly the code";
  card.click(280, 375);  // CONTINUE
  EXPECT_EQ(w.wait_for_screen("main"), "main: " + name);
  std::this_thread::sleep_for(600ms);
  card.shot("main");
  ASSERT_TRUE(fs::exists(w.vorn() / "account.json")) << "the device was remembered";

  // Quit and start again: signed in by the remembered device.
  card.key("ctrl+q");
  EXPECT_EQ(child->wait_for_exit(10s), 0);
  fs::remove(w.screen_file());  // what the first run showed last
  child = w.start();
  EXPECT_EQ(w.wait_for_screen("main", 30s), "main: " + name);
  Card again(w);
  ASSERT_TRUE(again.open());
  EXPECT_EQ(w.requests_to("/api/account/device"), 1u);

  // SIGN OUT from the account menu: back to the card, and the account file goes.
  std::this_thread::sleep_for(400ms);
  again.click(38, 562);
  std::this_thread::sleep_for(300ms);
  again.shot("account-menu");
  again.click(140, 561);
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  for (int i = 0; i < 250 && fs::exists(w.vorn() / "account.json"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(w.vorn() / "account.json"));

  // A new password with the recovery code.
  std::this_thread::sleep_for(400ms);
  again.click(297, 472);  // "Forgot password?"
  EXPECT_EQ(w.wait_for_screen("door 2"), "door 2: ");
  again.click(200, 232);  // user name: whatever is there is replaced
  again.key("ctrl+a");
  again.type(name);
  again.click(200, 318);  // recovery code
  again.type(code);
  again.key("Tab");  // to the new password
  again.type("a brand new password of mine");
  again.key("Return");
  // A recovery spends the code and gives a new one, shown once like the first.
  EXPECT_EQ(w.wait_for_screen("recovery-code"), "recovery-code");
  EXPECT_EQ(w.requests_to("/api/account/recover"), 1u);
  std::this_thread::sleep_for(600ms);
  again.click(122, 375);
  EXPECT_NE(again.clipboard(), code + "|") << "the new code";
  again.click(280, 375);
  EXPECT_EQ(w.wait_for_screen("main"), "main: " + name);
  again.key("ctrl+q");
  EXPECT_EQ(child->wait_for_exit(10s), 0);
}

TEST(ScreensEndToEnd, AWrongPasswordShowsTheServersTextAndMarksThePassword) {
  LauncherWorld w;
  w.use_as_client();
  const std::string name = w.fresh_name();
  auto made = vorn_launcher::launcher::send_account_request({name, kPassword, ""},
                                                            vorn_launcher::launcher::FormMode::CreateAccount);
  ASSERT_TRUE(std::holds_alternative<vorn_launcher::launcher::account_outcome::SignedIn>(made));
  fs::remove_all(w.vorn());  // a fresh data folder: nothing remembered
  auto child = w.start();
  Card card(w);
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  ASSERT_TRUE(card.open());
  card.type(name);
  card.key("Tab");
  card.type("not the password at all");
  card.key("Return");
  std::string shown;
  for (int i = 0; i < 1000; ++i) {
    shown = read_text(w.screen_file());
    if (shown.starts_with("door 0: ") && shown.size() > 8) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(shown.starts_with("door 0: ")) << shown;
  const std::string text = shown.substr(8);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text, "Can't reach the Vorn server.");
  std::this_thread::sleep_for(400ms);
  const kit::RgbaImage img = card.shot("wrong-password");
  // The password field (48..356 wide, its box at 335..383) wears the error ring; the user name not.
  EXPECT_GT(count_danger(img, 44, 331, 360, 387), 300);
  EXPECT_EQ(count_danger(img, 44, 245, 360, 300), 0);
  EXPECT_GT(count_danger(img, 48, 395, 356, 450), 100) << "the message under it";
  card.key("ctrl+q");
  EXPECT_EQ(child->wait_for_exit(10s), 0);
}

TEST(ScreensEndToEnd, AnUnreachableServerIsSaidSo) {
  LauncherWorld w;
  w.server.stop();
  auto child = w.start();
  Card card(w);
  // Nothing remembered: the start-up check needs no server and the card comes up plain.
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  ASSERT_TRUE(card.open());
  card.type("someone");
  card.key("Tab");
  card.type("any password");
  card.key("Return");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(w.wait_for_screen("door 0: Can"), "door 0: Can't reach the Vorn server.");
  std::this_thread::sleep_for(400ms);
  card.shot("unreachable");
  card.key("ctrl+q");
  EXPECT_EQ(child->wait_for_exit(10s), 0);
}

}  // namespace
}  // namespace launcher_test
