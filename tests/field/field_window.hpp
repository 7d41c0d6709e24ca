// A real kit window under the test X server showing the sign-in pair "Username" and the secret
// "Password", driven from outside with xdotool. Each frame's pixels are read back before the
// swap, so tests can look at what was drawn.
#pragma once

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "field/field.hpp"
#include "field/field_actions.hpp"
#include "field_fonts.hpp"
#include "kit/app.hpp"
#include "kit/asset_source.hpp"
#include "kit/div.hpp"
#include "kit/keymap.hpp"
#include "kit/view.hpp"
#include "kit/window.hpp"
#include "palette.hpp"
#include "x11_clipboard.hpp"
#include "x_keymap.hpp"

namespace field_test {

namespace fld = vorn_launcher::field;
using namespace std::chrono_literals;

// Stand-ins for the two reveal icons: an open ring and a filled disc, easy to tell apart.
class StandInIcons final : public kit::AssetSource {
 public:
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
    if (path == "glyphs/eye.svg") return bytes(kEye);
    if (path == "glyphs/eye-off.svg") return bytes(kEyeOff);
    return std::nullopt;
  }

 private:
  static std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  static constexpr std::string_view kEye =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"8\" "
      "fill=\"none\" stroke=\"#fff\" stroke-width=\"2\"/></svg>\r\n";
  static constexpr std::string_view kEyeOff =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"9\" "
      "fill=\"#fff\"/></svg>\r\n";
};

// Rows 1 to 13 of the launcher's binding table, as its start-up installs them.
inline std::vector<kit::KeyBinding> field_bindings() {
  const std::string ctx = "Field";
  return {{"backspace", fld::Backspace{}, ctx},     {"delete", fld::Delete{}, ctx},
          {"left", fld::Left{}, ctx},               {"right", fld::Right{}, ctx},
          {"shift-left", fld::SelectLeft{}, ctx},   {"shift-right", fld::SelectRight{}, ctx},
          {"home", fld::Home{}, ctx},               {"end", fld::End{}, ctx},
          {"secondary-a", fld::SelectAll{}, ctx},   {"secondary-v", fld::Paste{}, ctx},
          {"secondary-c", fld::Copy{}, ctx},        {"secondary-x", fld::Cut{}, ctx},
          {"ctrl-cmd-space", fld::ShowCharacterPalette{}, ctx}};
}

struct Card {
  kit::Entity<fld::Field> username;
  kit::Entity<fld::Field> password;
  bool shown = true;  // false: another screen takes the card's place

  kit::AnyElement render(kit::Window&, kit::Context<Card>&) {
    if (!shown) return kit::div().size_full().bg(vorn_launcher::palette::BASE).child("Another screen");
    return kit::div()
        .size_full()
        .bg(vorn_launcher::palette::BASE)
        .flex()
        .flex_col()
        .p(40)
        .gap(24)
        .child(kit::div().w(420).flex().flex_col().child(kit::view(username)))
        .child(kit::div().w(420).flex().flex_col().child(kit::view(password)));
  }
};

struct Rgb8 {
  int r = 0, g = 0, b = 0;
  int brightness() const { return std::max({r, g, b}); }
};

class WindowRig {
 public:
  // `clock`: drives the blink and the animations; none: the steady clock.
  explicit WindowRig(std::shared_ptr<kit::Clock> clock = nullptr) {
    kit::AppOptions options;
    options.video = true;
    options.clock = std::move(clock);
    options.text_system = field_text_system();
    options.background_threads = 1;
    auto made = kit::App::create(std::move(options));
    if (!made) {
      ADD_FAILURE() << made.error();
      return;
    }
    app_ = std::move(*made);
    app_->set_asset_source(std::make_shared<StandInIcons>());
    app_->bind_keys(field_bindings());
    kit::WindowOptions wo;
    wo.title = "Vorn";
    wo.size = {960, 600};
    wo.position = kit::Point{0, 0};
    wo.resizable = false;
    auto handle = app_->open_window(wo, [this](kit::Window&, kit::App& app) {
      auto card = app.new_entity<Card>([](kit::Context<Card>& cx) {
        auto make = [&](const char* placeholder, bool secret) {
          return cx.new_entity<fld::Field>([&](fld::Field::Cx& c) { return fld::Field(placeholder, secret, c); });
        };
        return Card{make("Username", false), make("Password", true)};
      });
      card_ = card;
      return kit::any_view(card);
    });
    if (!handle) {
      ADD_FAILURE() << handle.error();
      return;
    }
    window_ = static_cast<kit::Window*>(app_->window(*handle));
    window_->set_after_paint([this](kit::Window& w) { capture(w); });
    pump_until([&] { return window_->frame_count() > 0 && read(username()).last_bounds; }, 5s);
  }

  ~WindowRig() {
    card_.reset();
    app_.reset();
  }

  kit::App& app() { return *app_; }
  kit::Window& window() { return *window_; }
  const kit::Entity<fld::Field>& username() { return card_->read(*app_).username; }
  const kit::Entity<fld::Field>& password() { return card_->read(*app_).password; }
  const fld::Field& read(const kit::Entity<fld::Field>& f) { return f.read(*app_); }
  void show_card(bool shown) {
    card_->update(*app_, [&](Card& c, kit::Context<Card>& cx) {
      c.shown = shown;
      cx.notify();
    });
  }
  std::string xid() { return std::to_string(window_->native_handle()); }

  // Runs the app's loop turns for `d`.
  void pump(std::chrono::steady_clock::duration d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) turn();
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      turn();
      if (done()) return true;
    }
    return done();
  }
  // Lets queued input and the frames it causes run through.
  void settle() { pump(150ms); }

  // Runs a program to its end while the app keeps answering (selection requests, events).
  int run(const std::vector<std::string>& args) {
    auto child = spawn(args);
    if (!child) return -1;
    close(child->in);
    close(child->out);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      const pid_t r = waitpid(child->pid, &status, WNOHANG);
      if (r == child->pid) break;
      if (std::chrono::steady_clock::now() > until) {
        kill(child->pid, SIGKILL);
        waitpid(child->pid, &status, 0);
        return -1;
      }
      turn();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const int rc = run(args);
    settle();
    return rc;
  }
  void focus_window() { EXPECT_EQ(xdotool({"windowfocus", "--sync", xid()}), 0); }
  void type(const std::string& text) {
    ASSERT_TRUE(kit_test::map_characters_to_keys(text)) << "no spare key for " << text;
    settle();  // the app takes in the new mapping before the keys come
    EXPECT_EQ(xdotool({"type", "--delay", "30", text}), 0);
  }
  // Space-separated key names, pressed one after the other.
  void key(const std::string& keys) {
    std::vector<std::string> args{"key", "--delay", "30"};
    std::size_t i = 0;
    while (i < keys.size()) {
      const std::size_t j = std::min(keys.find(' ', i), keys.size());
      if (j > i) args.push_back(keys.substr(i, j - i));
      i = j + 1;
    }
    EXPECT_EQ(xdotool(args), 0);
  }
  void click_at(kit::Point p, const std::vector<std::string>& modifiers = {}) {
    move_to(p);
    for (const auto& m : modifiers) EXPECT_EQ(xdotool({"keydown", m}), 0);
    EXPECT_EQ(xdotool({"click", "1"}), 0);
    for (const auto& m : modifiers) EXPECT_EQ(xdotool({"keyup", m}), 0);
  }
  void move_to(kit::Point p) {
    EXPECT_EQ(xdotool({"mousemove", "--window", xid(), std::to_string(int(p.x)), std::to_string(int(p.y))}), 0);
  }

  // Where display index `i` of a field's last drawn line lies, at the middle of its text.
  kit::Point text_point(const kit::Entity<fld::Field>& f, std::size_t display_index, float dx = 0) {
    const fld::Field& field = read(f);
    return {field.last_bounds->left() + field.last_layout->x_for_index(display_index) + dx,
            field.last_bounds->top() + field.last_bounds->size.height / 2};
  }
  kit::Point reveal_point() {
    const fld::Field& field = read(password());
    // The button sits right of the text area, 14 px inside the box's right edge.
    return {field.last_bounds->right() + 10 + 10, field.last_bounds->top() + field.last_bounds->size.height / 2};
  }

  // A pixel on a field's outer box's left border (2 px wide, 14 px padding before the text),
  // half-way down.
  Rgb8 border_pixel(const kit::Entity<fld::Field>& f) {
    const fld::Field& field = read(f);
    return pixel(int(field.last_bounds->left() - 16 + 1), int(field.last_bounds->top() + 13));
  }
  kit::Bounds reveal_bounds() {
    const kit::Point c = reveal_point();
    return {{c.x - 10, c.y - 10}, {20, 20}};
  }

  // Pixels of the last frame, logical coordinates (the test server has scale 1).
  Rgb8 pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const std::size_t row = std::size_t(height_ - 1 - y);  // GL rows run bottom-up
    const std::uint8_t* p = &pixels_[(row * std::size_t(width_) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  // The brightest pixel of a rectangle of the last frame.
  int brightest(kit::Bounds b) const {
    int best = 0;
    for (int y = int(b.top()); y < int(b.bottom()); ++y)
      for (int x = int(b.left()); x < int(b.right()); ++x) best = std::max(best, pixel(x, y).brightness());
    return best;
  }

 private:
  void turn() {
    app_->run_turn();
    std::this_thread::sleep_for(1ms);
  }
  void capture(kit::Window& w) {
    width_ = int(w.viewport_size().width * w.scale_factor());
    height_ = int(w.viewport_size().height * w.scale_factor());
    pixels_.resize(std::size_t(width_) * std::size_t(height_) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
  }

  std::unique_ptr<kit::App> app_;
  kit::Window* window_ = nullptr;
  std::optional<kit::Entity<Card>> card_;
  std::vector<std::uint8_t> pixels_;
  int width_ = 0, height_ = 0;
};

}  // namespace field_test
