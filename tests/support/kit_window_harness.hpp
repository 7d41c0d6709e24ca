// A real kit window for tests: an App made with the Barlow fonts, one window whose root view
// renders whatever the test sets, frame capture through the renderer's read-back, and pumping of
// the app's loop. Needs an X display (the test runner starts Xvfb).
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/app.hpp"
#include "kit/render_gl.hpp"
#include "kit/text_system.hpp"
#include "kit/view.hpp"
#include "kit/window.hpp"

namespace kit_test {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Assets kept in memory, by path.
class MemoryAssets : public kit::AssetSource {
 public:
  void add(std::string path, std::string bytes) { files_[std::move(path)] = std::move(bytes); }
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
  }

 private:
  std::map<std::string, std::string> files_;
};

struct Rgba8 {
  int r = 0, g = 0, b = 0, a = 0;
};

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  Rgba8 at(int x, int y) const {
    const std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

using RenderFn = std::function<kit::AnyElement(kit::Window&, kit::App&)>;

struct RootView {
  std::shared_ptr<RenderFn> fn;
  kit::AnyElement render_view(kit::Window& w, kit::App& app) { return (*fn)(w, app); }
  kit::AnyElement render(kit::Window& w, kit::Context<RootView>& cx) { return render_view(w, cx.app()); }
};

class Harness {
 public:
  // Opens a 960 x 600 window titled `title` (borderless, fixed size, like the launcher's) and
  // draws its first frame, with which it appears (unless `first_frame` is false).
  static std::unique_ptr<Harness> open(std::string title, RenderFn render,
                                       std::shared_ptr<kit::Clock> clock = nullptr, bool first_frame = true) {
    auto h = std::unique_ptr<Harness>(new Harness());
    h->render_ = std::make_shared<RenderFn>(std::move(render));
    kit::AppOptions opts;
    opts.text_system = std::make_shared<kit::TextSystem>();
    opts.clock = std::move(clock);
    std::vector<std::vector<std::uint8_t>> fonts;
    fonts.push_back(read_file(std::string(VORN_ASSETS_DIR) + "/fonts/Barlow-Medium.ttf"));
    fonts.push_back(read_file(std::string(VORN_ASSETS_DIR) + "/fonts/Barlow-SemiBold.ttf"));
    if (!opts.text_system->add_fonts(std::move(fonts))) return nullptr;
    auto app = kit::App::create(std::move(opts));
    if (!app) return nullptr;
    h->app_ = std::move(*app);
    h->assets_ = std::make_shared<MemoryAssets>();
    h->app_->set_asset_source(h->assets_);
    kit::WindowOptions wo;
    wo.title = std::move(title);
    wo.size = {960, 600};
    wo.resizable = false;
    wo.transparent_titlebar = true;
    wo.app_id = "com.tarvo.vorn.launcher";
    auto render_ptr = h->render_;
    auto handle = h->app_->open_window(wo, [render_ptr](kit::Window&, kit::App& app) {
      auto e = app.new_entity<RootView>([&](kit::Context<RootView>&) { return RootView{render_ptr}; });
      return kit::any_view<RootView, kit::AnyElement>(e);
    });
    if (!handle) return nullptr;
    h->window_ = static_cast<kit::Window*>(h->app_->window(*handle));
    if (first_frame) h->window_->draw();
    return h;
  }

  kit::App& app() { return *app_; }
  kit::Window& window() { return *window_; }
  MemoryAssets& assets() { return *assets_; }
  void set_render(RenderFn fn) {
    *render_ = std::move(fn);
    window_->request_redraw();
  }

  // Draws one frame now and reads the whole back buffer before the swap.
  Capture capture() {
    Capture c;
    window_->set_after_paint([&](kit::Window& w) {
      int dw = int(w.viewport_size().width * w.scale_factor());
      int dh = int(w.viewport_size().height * w.scale_factor());
      c.width = dw;
      c.height = dh;
      c.rgba = w.renderer().read_pixels(0, 0, dw, dh);
    });
    window_->draw();
    window_->set_after_paint(nullptr);
    return c;
  }

  // Runs the app's loop for `d` (events, tasks, frames), sleeping a little between turns.
  void pump(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      app_->run_turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs `job` on another thread while the loop keeps turning, so that the program reads its
  // input as it arrives (xdotool remaps keys for non-ASCII text only while it types).
  bool run_while_pumping(std::function<bool()> job) {
    std::atomic<bool> finished{false};
    bool ok = false;
    std::thread t([&] {
      ok = job();
      finished = true;
    });
    while (!finished) {
      app_->run_turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t.join();
    return ok;
  }

  // Pumps until `done` or the timeout; true when done.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      app_->run_turn();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

 private:
  Harness() = default;
  std::shared_ptr<RenderFn> render_;
  std::unique_ptr<kit::App> app_;
  std::shared_ptr<MemoryAssets> assets_;
  kit::Window* window_ = nullptr;
};

}  // namespace kit_test
