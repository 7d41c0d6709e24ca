// A kit app without a real window for the field's tests: a controllable clock, and a stand-in
// window that only counts redraw requests (an entity's notify reaches every window of the app).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "field/field.hpp"
#include "kit/app.hpp"
#include "kit/window_base.hpp"

namespace field_test {

class CountingWindow final : public kit::WindowBase {
 public:
  std::uint32_t sdl_window_id() const override { return 0x7fff0001u; }
  SDL_Window* sdl_window() const override { return nullptr; }
  void handle_event(const SDL_Event&) override {}
  void request_redraw() override { ++redraws; }
  bool needs_draw() const override { return false; }
  void draw() override {}
  bool close_requested() const override { return false; }

  int redraws = 0;
};

struct Harness {
  std::shared_ptr<kit::ManualClock> clock = std::make_shared<kit::ManualClock>();
  std::unique_ptr<kit::App> app;
  CountingWindow* window = nullptr;

  // `video`: SDL's video subsystem, for the clipboard (needs the test X server).
  explicit Harness(bool video = false) {
    kit::AppOptions options;
    options.video = video;
    options.clock = clock;
    options.background_threads = 1;
    auto made = kit::App::create(std::move(options));
    if (!made) {
      ADD_FAILURE() << made.error();
      return;
    }
    app = std::move(*made);
    window = static_cast<CountingWindow*>(&app->add_window(std::make_unique<CountingWindow>()));
  }

  kit::Entity<vorn_launcher::field::Field> make(std::string_view placeholder, bool secret) {
    return app->new_entity<vorn_launcher::field::Field>(
        [&](vorn_launcher::field::Field::Cx& cx) { return vorn_launcher::field::Field(placeholder, secret, cx); });
  }

  template <class F>
  decltype(auto) with(const kit::Entity<vorn_launcher::field::Field>& field, F&& fn) {
    return field.update(*app, std::forward<F>(fn));
  }

  const vorn_launcher::field::Field& read(const kit::Entity<vorn_launcher::field::Field>& field) const {
    return field.read(*app);
  }
};

// Puts text and selection in place the way earlier edits would have left them.
inline void set_state(vorn_launcher::field::Field& f, std::string text, vorn_launcher::field::ByteRange selection,
                      bool reversed = false) {
  f.content = std::make_shared<const std::string>(std::move(text));
  f.selected_range = selection;
  f.selection_reversed = reversed;
}

}  // namespace field_test
