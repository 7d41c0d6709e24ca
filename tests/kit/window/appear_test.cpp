// A window opened to be shown appears with its first frame: unmapped while that frame is drawn,
// then on the screen holding all of it (a PNG decoded at that draw, text, boxes). Once-animations
// that begin in that frame are drawn at their end; repeating ones start their period there.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <optional>
#include <vector>

#include "kit/div.hpp"
#include "kit/img_element.hpp"
#include "kit_window_harness.hpp"

// Last: on X11 it brings Xlib, whose macros (None, Display) would clash with the kit's names.
#include "screen_view.hpp"

using kit::AnyElement;
using kit::App;

namespace {

// The first test opens a window without drawing, paints one frame by hand and asks the screen for
// the window's map state before, during and after that draw. It then reads the window's pixels
// back from the screen and checks them region by region against the layout in its render function.
// Values passed to the animation callbacks are collected in shared vectors and compared
// afterwards. The second test opens a window with showing turned off, runs the app's loop for a
// while and checks that nothing was rendered or mapped.
constexpr kit::Rgba kBlue = kit::Rgba::hex(0x203060ff);
constexpr kit::Rgba kRed = kit::Rgba::hex(0xff0000ff);

// Compares the red, green and blue bytes one by one and ignores the top byte, so pixels with and
// without alpha can be compared. The tolerance is inclusive and per channel: 0x233060 is near
// 0x203060 at the default 3, 0x243060 is not. The result is 1 or 0, which lets the loops below add
// it to a counter.
int near(std::uint32_t a, std::uint32_t b, int tol = 3) {
  for (int s : {16, 8, 0})
    if (std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)) > tol) return false;
  return true;
}

TEST(Appearing, TheWindowIsMappedOnlyWithItsFirstCompleteFrame) {
  auto emblem = kit::Image::from_png(kit_test::read_file(std::string(VORN_ASSETS_DIR) + "/emblem.png"));
  ASSERT_TRUE(emblem);
  // Shared ownership lets the render function keep these while the test reads them after the draw.
  auto fade = std::make_shared<std::vector<float>>();
  auto spin = std::make_shared<std::vector<float>>();
  auto h = kit_test::Harness::open(
      "kit appear test",
      [image = *emblem, fade, spin](kit::Window&, App&) {
        // The pixel loops further down rely on these positions: picture at x 100 to 300, text from
        // x 400, red box at x 700 to 800, all from y 100.
        return AnyElement(
            kit::div()
                .size_full()
                .relative()
                .bg(kBlue)
                .child(kit::img(image).absolute().left(100).top(100).size(200, 200))
                .child(kit::div().absolute().left(400).top(100).text_size(60).text_color(kit::Rgba::white()).child(
                    std::string("VORN")))
                .child(kit::div().absolute().left(700).top(100).size(100, 100).bg(kRed).with_animation(
                    kit::AnimationId("fade"), kit::Animation(0.5), [fade](kit::Div d, float e) {
                      fade->push_back(e);
                      return std::move(d).opacity(e);
                    }))
                .child(kit::div().size(1, 1).with_animation(kit::AnimationId("spin"), kit::Animation(1.0).repeat(),
                                                            [spin](kit::Div d, float e) {
                                                              spin->push_back(e);
                                                              return d;
                                                            })));
      },
      nullptr, /*first_frame=*/false);
  ASSERT_TRUE(h);
  kit_test::ScreenView screen;
  ASSERT_TRUE(screen.ok());
  kit::Window& w = h->window();
  const std::uint64_t handle = w.native_handle();
  ASSERT_NE(handle, 0u);

  EXPECT_EQ(screen.map_state(handle), kit_test::MapState::Unmapped) << "on the screen before any frame";
  EXPECT_TRUE(SDL_GetWindowFlags(w.sdl_window()) & SDL_WINDOW_HIDDEN);
  EXPECT_TRUE(w.needs_draw()) << "the first frame is wanted although the window is hidden";
  // Stays empty if the after-paint callback never runs, and an empty optional does not equal
  // Unmapped, so a missed callback fails the check as well.
  std::optional<kit_test::MapState> while_painted;
  w.set_after_paint([&](kit::Window&) { while_painted = screen.map_state(handle); });
  w.draw();
  // Removed so that frames drawn by the later pump do not run a callback that refers to this
  // test's locals.
  w.set_after_paint(nullptr);
  EXPECT_EQ(while_painted, kit_test::MapState::Unmapped) << "mapped before its first frame was complete";
  EXPECT_EQ(screen.map_state(handle), kit_test::MapState::Viewable);
  EXPECT_FALSE(SDL_GetWindowFlags(w.sdl_window()) & SDL_WINDOW_HIDDEN);

  // What the screen shows at once: the whole first frame.
  const auto px = screen.pixels(handle, 960, 600);
  // Fatal, because the lookup below indexes the vector without a bounds check.
  ASSERT_EQ(px.size(), 960u * 600u);
  // Pixels lie row by row, 960 to a row: (50, 50) is index 48050.
  auto at = [&](int px_x, int px_y) { return px[std::size_t(px_y) * 960 + std::size_t(px_x)]; };
  EXPECT_TRUE(near(at(50, 50), 0x203060)) << std::hex << at(50, 50);
  int picture = 0, letters = 0, red = 0;
  for (int y = 100; y < 300; ++y)
    for (int xx = 100; xx < 300; ++xx) picture += !near(at(xx, y), 0x203060, 12);
  for (int y = 100; y < 180; ++y)
    for (int xx = 400; xx < 600; ++xx) letters += near(at(xx, y), 0xFFFFFF, 8);
  // Looks at the box 10 pixels in from each side. All 6400 pixels must be pure red; an unfinished
  // fade would let the blue background through.
  for (int y = 110; y < 190; ++y)
    for (int xx = 710; xx < 790; ++xx) red += near(at(xx, y), 0xFF0000);
  EXPECT_GT(picture, 10000) << "the emblem, decoded at this frame";
  EXPECT_GT(letters, 300) << "the text";
  EXPECT_EQ(red, 80 * 80) << "a fade that began with the window is drawn at its end";
  ASSERT_FALSE(fade->empty());
  EXPECT_FLOAT_EQ(fade->back(), 1.0f);
  ASSERT_FALSE(spin->empty());
  EXPECT_NEAR(spin->back(), 0.0f, 1e-3f) << "a repeating animation starts its period with the window";

  // Later frames: the fade stays finished; nothing restarts it.
  h->pump(std::chrono::milliseconds(100));
  // Only 100 ms of a 500 ms fade have been pumped, so a restarted one would still be far below 1.
  EXPECT_FLOAT_EQ(fade->back(), 1.0f);
}

TEST(Appearing, AWindowOpenedHiddenDrawsNothingAndStaysUnmapped) {
  auto app = App::create({}).value();
  int renders = 0;
  kit::WindowOptions options;
  options.title = "kit hidden open test";
  options.show = false;
  // The root view counts its renders through a pointer to the test's counter, so the count can be
  // read without reaching into the entity.
  auto handle = app->open_window(options, [&](kit::Window&, App& a) {
    struct Root {
      int* renders;
      AnyElement render(kit::Window&, kit::Context<Root>&) {
        ++*renders;
        return AnyElement(kit::div().size_full().bg(kRed));
      }
    };
    return kit::any_view<Root, AnyElement>(a.new_entity<Root>([&](kit::Context<Root>&) { return Root{&renders}; }));
  });
  ASSERT_TRUE(handle);
  kit::Window* w = kit::find_window(*app, *handle);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->needs_draw());
  // Twenty turns with 5 ms pauses give a wrongly scheduled frame at least 100 ms to show up.
  for (int i = 0; i < 20; ++i) {
    app->run_turn();
    SDL_Delay(5);
  }
  EXPECT_EQ(renders, 0);
  EXPECT_EQ(w->frame_count(), 0u);
  kit_test::ScreenView screen;
  ASSERT_TRUE(screen.ok());
  EXPECT_EQ(screen.map_state(w->native_handle()), kit_test::MapState::Unmapped);
}

}  // namespace
