// The window frame around every screen: backdrop, drift, vignettes, the fading content, the title
// strip and the window controls.
#include <variant>

#include "assets.hpp"
#include "kit/div.hpp"
#include "kit/img_element.hpp"
#include "kit/view.hpp"
#include "kit/window.hpp"
#include "launcher/animations.hpp"
#include "launcher/launcher.hpp"
#include "launcher/views.hpp"
#include "launcher/widgets.hpp"
#include "palette.hpp"

namespace vorn_launcher::launcher {

namespace {

// Picks the renderer by the alternative the screen holds. SelfCheck has no test of its own and is
// reached by falling through, so a newly added alternative would show the start-up check until it
// gets a line here. The renderers receive references into l.screen and must not replace it while
// they build.
kit::AnyElement screen_content(Launcher& l, Launcher::Cx& cx) {
  if (const auto* door = std::get_if<screen::Door>(&l.screen)) return render_door(*door, l, cx);
  if (const auto* waiting = std::get_if<screen::RecoveryCode>(&l.screen)) return render_recovery_code(*waiting, l, cx);
  if (const auto* main = std::get_if<screen::Main>(&l.screen)) return render_main(*main, l, cx);
  return render_self_check();
}

// Two shades laid over each other: from the left edge, 0xDB (about 86 percent) fading out at 62
// percent of the width, and from the bottom, 0xB3 (about 70 percent) fading out at 34 percent of
// the height. `clear` is INK at zero alpha, so only the opacity changes along the way.
kit::Div vignettes() {
  const kit::Rgba clear = palette::with_alpha8(palette::INK, 0x00);
  // Angles as in CSS: 90 runs left to right, 0 bottom to top.
  return kit::div()
      .absolute()
      .top(0)
      .left(0)
      .size_full()
      .child(kit::div().absolute().top(0).left(0).size_full().bg(
          kit::Background::linear_gradient(90, palette::with_alpha8(palette::INK, 0xDB), 0.0f, clear, 0.62f)))
      .child(kit::div().absolute().top(0).left(0).size_full().bg(
          kit::Background::linear_gradient(0, palette::with_alpha8(palette::INK, 0xB3), 0.0f, clear, 0.34f)));
}

}  // namespace

kit::AnyElement Launcher::render(kit::Window& window, Cx& cx) {
  kit::AnyElement content = screen_content(*this, cx);
  // A change of the byte counter does not cause a redraw by itself. Each render during a job
  // therefore asks for one more frame, and the chain ends with the first render after the job.
  if (const auto* main = std::get_if<screen::Main>(&screen);
      main && std::holds_alternative<game_state::Working>(main->game)) {
    window.request_animation_frame();
  }
  // The generation is part of the animation's id, so a new generation starts the fade anew while
  // redraws within one generation carry on with it.
  auto faded = kit::div().size_full().child(std::move(content)).with_animation(
      kit::AnimationId("screen", generation), screen_fade(), animate_fade);

  // Later children lie over earlier ones, so the move strip and the controls come last to stay
  // reachable above the content. The strip stops 92 short of the right edge, the width of the two
  // control buttons (2 times 46), and matches their height of 36; change these together.
  return kit::AnyElement(
      kit::div()
          .size_full()
          .relative()
          .bg(palette::BASE)
          .text_color(palette::TEXT)
          .font_family("Barlow")
          .child(kit::img(assets::backdrop()).object_fit(kit::ObjectFit::Cover).absolute().top(0).left(0).size_full())
          .child(kit::div().absolute().top(0).left(0).size_full().child(kit::view(drift)))
          .child(vignettes())
          .child(kit::div().absolute().top(0).left(0).size_full().child(std::move(faded)))
          .child(kit::div()
                     .id("move-strip")
                     .absolute()
                     .top(0)
                     .left(0)
                     .right(92)
                     .h(36)
                     .window_drag_area()
                     .on_mouse_down(kit::MouseButton::Left, drag_window))
          .child(kit::div()
                     .absolute()
                     .top(0)
                     .right(0)
                     .flex()
                     .flex_row()
                     .child(window_control_button("minimize", false, minimize_window))
                     .child(window_control_button("close", true, close_window))));
}

}  // namespace vorn_launcher::launcher
