// The screens before the signed-in one: the start-up check, the account card, the recovery code.
#include <memory>
#include <string>
#include <vector>

#include "assets.hpp"
#include "kit/div.hpp"
#include "kit/img_element.hpp"
#include "kit/svg_element.hpp"
#include "kit/text_element.hpp"
#include "kit/window.hpp"
#include "launcher/animations.hpp"
#include "launcher/views.hpp"
#include "launcher/widgets.hpp"
#include "palette.hpp"

namespace vorn_launcher::launcher {

namespace {

// The most lines of an error on the card.
constexpr std::uint32_t kErrorLines = 3;
// The smallest size of the recovery code: 24 characters of the widest letter of the server's
// alphabet still fit the code box at it.
constexpr float kCodeMinSize = 18;

// The texts one form mode puts on the card. The members are plain pointers, so they may only point
// at string literals, which live as long as the program; a pointer into a temporary string would
// dangle once mode_texts returns.
struct ModeTexts {
  const char* heading;
  const char* subheading;
  const char* submit;
  const char* busy;
};

// SignIn leaves the switch and takes the return at the end, which also gives an enum value outside
// the three a valid result. There is no default label, so a compiler that warns about unhandled
// enumerators can point here when FormMode grows. For Recover, render_door gets the heading
// "FORGOT PASSWORD", the button text "SET PASSWORD" and, while busy, "SETTING".
ModeTexts mode_texts(FormMode mode) {
  switch (mode) {
    case FormMode::SignIn:
      break;
    case FormMode::CreateAccount:
      return {"CREATE ACCOUNT", "A username and a password of 15 characters or more.", "CREATE ACCOUNT", "CREATING"};
    case FormMode::Recover:
      return {"FORGOT PASSWORD", "Use the recovery code you got when you made your account.", "SET PASSWORD",
              "SETTING"};
  }
  return {"SIGN IN", "Use your Vorn account.", "SIGN IN", "SIGNING IN"};
}

// The image takes exactly the size given, and flex_none keeps a crowded column from squeezing it.
// The caller has to keep the proportions: both uses here have a ratio of about 3.133 (282 / 90 and
// 200 / 63.8298).
kit::AnyElement wordmark(float width, float height) {
  return kit::AnyElement(kit::img(assets::wordmark()).size(width, height).flex_none());
}

kit::AnyElement card_wordmark() {
  return kit::AnyElement(kit::div().mb(18).child(wordmark(200, 63.8298f)).flex_none());
}

kit::AnyElement heading_block(std::string heading, const char* subheading) {
  return kit::AnyElement(kit::div()
                             .flex()
                             .flex_col()
                             .gap(4)
                             .child(caps_text(std::move(heading), 30).font_weight(700))
                             .child(paragraph_text(subheading).text_color(palette::TEXT_SOFT)));
}

// Turns a callable taking launcher, window and context into a click listener, dropping the event
// that none of the buttons here needs. The callable is captured by copy and runs long after the
// render call has returned, so it must not hold references to locals of the render function.
template <class F>
kit::Listener<kit::ClickEvent> on_click(Launcher::Cx& cx, F fn) {
  return cx.listener([fn](Launcher& l, const kit::ClickEvent&, kit::Window& w, Launcher::Cx& c) { fn(l, w, c); });
}

}  // namespace

// Takes no launcher or context because nothing on this screen can be clicked; its only movement
// comes from the two animations.
kit::AnyElement render_self_check() {
  // The moving part of the track, 72 of its 180 wide. It is placed absolutely, so it needs the
  // track's relative() as its origin, and the track's overflow_hidden() cuts off whatever the
  // sweep carries past the ends.
  kit::Div pill = kit::div().absolute().top(0).h_full().w(72).rounded(9999).bg(palette::TEXT);
  kit::Div track = kit::div()
                       .w(180)
                       .h(4)
                       .relative()
                       .rounded(9999)
                       .bg(palette::HAIRLINE)
                       .overflow_hidden()
                       .child(std::move(pill).with_animation("sweep", sweep(), animate_sweep));
  kit::Div mark = kit::div().relative().flex_none().child(wordmark(282, 90));
  // The ink colour is laid on at alpha 0x8C, 140 of 255 or about 55%, so what lies behind the
  // screen stays visible.
  return kit::AnyElement(kit::div()
                             .size_full()
                             .bg(palette::with_alpha8(palette::INK, 0x8C))
                             .flex()
                             .flex_col()
                             .items_center()
                             .justify_center()
                             .gap(26)
                             .child(std::move(mark).with_animation("breathe", breathe(), animate_breathe))
                             .child(std::move(track))
                             .child(caps_text("LOOKING FOR UPDATES", 17).text_color(palette::TEXT_MUTED)));
}

// Builds the card as a flat list from top to bottom and hands it to brand_column. The position in
// the list matters twice: it picks the entrance animation of each block, and it names the block
// that may shrink. Sign-in gives six items (wordmark, heading, username, password block, button,
// links), recovery also six (back link, heading, username, code, password block, button), and
// account creation five.
kit::AnyElement render_door(const screen::Door& door, Launcher& launcher, Launcher::Cx& cx) {
  const ModeTexts texts = mode_texts(door.mode);
  std::vector<kit::AnyElement> items;

  // The first slot is always filled, by the wordmark or by the way back, so the heading has index
  // 1 in every mode.
  if (door.mode == FormMode::SignIn) {
    items.push_back(card_wordmark());
  } else {
    items.push_back(kit::AnyElement(link_button("back", "BACK TO SIGN IN", "glyphs/back.svg")
                                        .on_click(on_click(cx, [](Launcher& l, kit::Window& w, Launcher::Cx& c) {
                                          l.show_sign_in_form(w, c);
                                        }))));
  }
  items.push_back(heading_block(texts.heading, texts.subheading));
  items.push_back(kit::AnyElement(field_row("USERNAME", launcher.username)));
  if (door.mode == FormMode::Recover) {
    items.push_back(kit::AnyElement(field_row("RECOVERY CODE", launcher.recovery_code)));
  }

  // The password field and the error share one block so that the block can give up height as a
  // whole. The field is flex_none inside it, which leaves the error as the only part that gets
  // smaller.
  kit::Div password_block = kit::div().flex().flex_col().gap(14).child(
      field_row(door.mode == FormMode::Recover ? "NEW PASSWORD" : "PASSWORD", launcher.password).flex_none());
  if (door.error) {
    // The error is what gives way on a full card: at most three lines, fewer where the card has
    // no room for them, ending in an ellipsis; the fields and buttons keep their heights.
    password_block.child(kit::div()
                             .flex()
                             .flex_row()
                             .gap(8)
                             .items_start()
                             .child(kit::div().mt(2).flex_none().child(icon("glyphs/alert.svg", 16, palette::DANGER)))
                             .child(body_text(std::make_shared<const std::string>(*door.error), 15)
                                        .font_weight(600)
                                        .text_color(palette::DANGER)
                                        .flex_1()
                                        .min_w(0)
                                        .self_stretch()
                                        .line_clamp(kErrorLines)));
  }
  // Read before the push, so it is the index the block is about to get: 3 for sign-in and account
  // creation, 4 for recovery, where the code row comes first. Anything inserted above moves it
  // along by itself, but reading it after the push would let the button shrink instead.
  const std::size_t password_index = items.size();
  items.push_back(kit::AnyElement(std::move(password_block)));

  // The busy button has neither an id nor a click listener, so a second mouse click starts
  // nothing. It keeps the place and full width of the real button, so the card does not jump when
  // the state changes.
  if (door.busy) {
    items.push_back(kit::AnyElement(
        button_base()
            .w_full()
            .bg(palette::DARK)
            .text_color(palette::TEXT_MUTED)
            .child(icon("glyphs/spin.svg", 20, palette::TEXT_MUTED).with_animation("door-spin", spinner(), animate_spin))
            .child(kit::text(texts.busy))));
  } else {
    items.push_back(kit::AnyElement(primary_button("door-act")
                                        .w_full()
                                        .on_click(on_click(cx, [](Launcher& l, kit::Window& w, Launcher::Cx& c) {
                                          l.submit(w, c);
                                        }))
                                        .child(kit::text(texts.submit))));
  }

  // Only sign-in leads to the other two forms; from those the back link at the top is the way out,
  // so the card never offers both.
  if (door.mode == FormMode::SignIn) {
    items.push_back(kit::AnyElement(
        kit::div()
            .flex()
            .flex_row()
            .justify_between()
            .child(link_button("create", "Create account", std::nullopt)
                       .on_click(on_click(cx, [](Launcher& l, kit::Window& w, Launcher::Cx& c) {
                         l.show_create_account_form(w, c);
                       })))
            .child(link_button("forgot", "Forgot password?", std::nullopt)
                       .on_click(on_click(cx, [](Launcher& l, kit::Window& w, Launcher::Cx& c) {
                         l.show_recover_form(w, c);
                       })))));
  }

  kit::Div content = kit::div().size_full().relative().key_context("Door");
  // Both actions are bound on the root box in every mode and also while door.busy is set, so
  // Launcher::submit has to expect calls in that state. It is the same method the button calls, so
  // keyboard and mouse take one path.
  content.on_action<Submit>(cx.listener([](Launcher& l, const Submit&, kit::Window& w, Launcher::Cx& c) { l.submit(w, c); }));
  content.on_action<NextField>(
      cx.listener([](Launcher& l, const NextField&, kit::Window& w, Launcher::Cx& c) { l.next_field(w, c); }));
  content.child(brand_column(launcher.generation, std::move(items), password_index));
  return kit::AnyElement(std::move(content));
}

// Shows the code straight from the screen state. All blocks keep their full height here, since
// brand_column is called without an index that gives way.
kit::AnyElement render_recovery_code(const screen::RecoveryCode& waiting, Launcher& launcher, Launcher::Cx& cx) {
  std::vector<kit::AnyElement> items;
  items.push_back(card_wordmark());
  items.push_back(heading_block("YOUR RECOVERY CODE",
                                "Keep it somewhere safe: it is the only way back in if you forget your password, "
                                "and it is shown only this once."));
  items.push_back(kit::AnyElement(kit::div()
                                      .h(64)
                                      .px(16)
                                      .flex()
                                      .items_center()
                                      .justify_center()
                                      .rounded(6)
                                      .bg(palette::DARK)
                                      .font_family("Barlow Uppercase")
                                      .font_weight(700)
                                      .text_size(26)
                                      // Copied by hand, so always on one line: smaller where a
                                      // code of wide letters would not fit the box.
                                      .whitespace_nowrap()
                                      .shrink_text_to_fit(kCodeMinSize)
                                      .text_center()
                                      .child(kit::text(waiting.code))));
  // copy_text takes its own copy of the code, so the listener does not depend on the screen state
  // after this render. It needs no Launcher, which is why it is not wrapped by the on_click
  // helper.
  kit::Div copy = button_base()
                      .id("copy")
                      .bg(palette::SECONDARY)
                      .text_color(palette::TEXT)
                      .cursor_pointer()
                      .hover([](kit::Style& s) { s.background = kit::Background::solid(palette::SECONDARY_OPEN); })
                      .active([](kit::Style& s) { s.opacity = 0.88f; })
                      .flex_1()
                      .on_click(copy_text(waiting.code))
                      .child(kit::text("COPY"));
  // Both buttons are flex_1, so they split the row evenly, less the gap of 8, however long their
  // labels are.
  kit::Div go = primary_button("continue")
                    .flex_1()
                    .on_click(on_click(cx, [](Launcher& l, kit::Window& w, Launcher::Cx& c) {
                      l.continue_from_recovery_code(w, c);
                    }))
                    .child(kit::text("CONTINUE"));
  items.push_back(kit::AnyElement(kit::div().flex().flex_row().gap(8).child(std::move(copy)).child(std::move(go))));
  // The keyboard focus rests here, away from the card's fields: Enter and Tab do nothing.
  return kit::AnyElement(kit::div().size_full().relative().track_focus(launcher.focus).child(
      brand_column(launcher.generation, std::move(items))));
}

}  // namespace vorn_launcher::launcher
