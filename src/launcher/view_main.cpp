// The signed-in screen: the rail with the emblem and the account menu, the wordmark, the version
// line, the edition title, and the game panel's place.
#include <memory>
#include <string>

#include "assets.hpp"
#include "kit/deferred.hpp"
#include "kit/div.hpp"
#include "kit/img_element.hpp"
#include "kit/svg_element.hpp"
#include "kit/window.hpp"
#include "launcher/animations.hpp"
#include "launcher/game_panel.hpp"
#include "launcher/views.hpp"
#include "launcher/widgets.hpp"
#include "palette.hpp"

namespace vorn_launcher::launcher {

namespace {

// The name is upper-cased with upper_case, which handles full Unicode, so a sharp s becomes "SS".
// It stands in a plain row without a listener; SIGN OUT is the only entry that reacts.
kit::Div account_menu(const Session& session, Launcher::Cx& cx) {
  return menu_box("account-menu", cx.listener([](Launcher& l, const kit::MouseDownEvent&, kit::Window&,
                                                 Launcher::Cx& c) { l.close_account_menu(c); }))
      .child(kit::div().h(36).px(12).flex().items_center().child(
          caps_text(upper_case(session.username), 17).text_color(palette::TEXT_MUTED)))
      .child(kit::div().h(1).mx(8).my(4).bg(palette::HAIRLINE))
      .child(menu_row("sign-out", "glyphs/exit.svg", "SIGN OUT", true)
                 .on_click(cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window& w, Launcher::Cx& c) {
                   l.sign_out(w, c);
                 })));
}

// The strip down the left edge. The growing empty child between emblem and account button takes up
// the spare height and so holds the button at the bottom.
kit::Div rail(const Session& session, Launcher& launcher, Launcher::Cx& cx) {
  // One flag drives both the button's fill and the menu below, so the button stays lit as long as
  // its menu is open.
  const bool open = launcher.account_menu_open;
  kit::Div button = kit::div()
                        .id("account")
                        .size(44)
                        .rounded(9999)
                        .flex()
                        .items_center()
                        .justify_center()
                        .bg(open ? palette::SECONDARY_OPEN : palette::SECONDARY)
                        .hover([](kit::Style& s) { s.background = kit::Background::solid(palette::SECONDARY_OPEN); })
                        .cursor_pointer()
                        .on_click(cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window&, Launcher::Cx& c) {
                          l.toggle_account_menu(c);
                        }))
                        .child(kit::div().opacity(0.85f).child(icon("glyphs/user.svg", 20, palette::TEXT)));
  // Relative, as the anchor for the menu. The menu starts at 52, the button's 44 plus a gap of 8,
  // and is held by its bottom left corner, so it grows up and to the right, clear of the window's
  // lower edge.
  kit::Div block = kit::div().relative().child(std::move(button));
  if (open) {
    block.child(kit::div().absolute().bottom(0).left(52).child(
        kit::deferred(kit::AnyElement(account_menu(session, cx))).anchor(kit::Corner::BottomLeft)));
  }
  // The width of 76 is also the left offset of the area in render_main; the two have to change
  // together.
  return kit::div()
      .absolute()
      .top(0)
      .bottom(0)
      .left(0)
      .w(76)
      .bg(palette::with_alpha8(palette::INK, 0xB8))
      .flex()
      .flex_col()
      .items_center()
      .pt(16)
      .pb(16)
      .child(kit::img(assets::emblem()).size(44).flex_none())
      .child(kit::div().flex_grow())
      .child(std::move(block));
}

}  // namespace

// Places the rail and, to its right, the area with wordmark, version, title and game panel. The
// first three rise in with the indices 0, 1 and 2 under the launcher's generation; the game panel
// is added without rise_in and has only the fade of the whole screen.
kit::AnyElement render_main(const screen::Main& main, Launcher& launcher, Launcher::Cx& cx) {
  const std::uint64_t g = launcher.generation;
  // The wordmark above starts at 44 and is 72.1277 high, ending near 116, so a top of 158 leaves
  // about 42 between them.
  kit::Div text_column = kit::div().absolute().left(44).top(158).flex().flex_col().gap(4);
  if (auto version = version_to_show(main.game, launcher.installed)) {
    text_column.child(rise_in(g, 1, kit::AnyElement(caps_text("VERSION " + *version, 18).text_color(palette::TEXT_SOFT))));
  } else {
    // Without a version a no-break space of the same text size stands in, so the title below does
    // not jump when a version turns up.
    text_column.child(caps_text("\u00A0", 18));  // keeps the line's height
  }
  // With no title to show, the line is left out altogether; nothing follows it in the column that
  // could move.
  if (auto title = edition_title(launcher.editions, launcher.edition)) {
    text_column.child(rise_in(g, 2, kit::AnyElement(caps_text(std::move(*title), 64).font_weight(700).line_height(64))));
  }

  // Offsets inside are counted from the rail's edge: the wordmark's left of 44 lies 120 from the
  // window's edge (76 plus 44). The game panel is fixed to the right and bottom instead, so it
  // keeps its corner at any window size.
  kit::Div area = kit::div()
                      .absolute()
                      .top(0)
                      .right(0)
                      .bottom(0)
                      .left(76)
                      .child(kit::div().absolute().left(44).top(44).child(rise_in(
                          g, 0, kit::AnyElement(kit::img(assets::wordmark()).size(226, 72.1277f).flex_none()))))
                      .child(std::move(text_column))
                      // The game panel's place.
                      .child(kit::div().id("game-panel").absolute().right(32).bottom(32).w(340).child(
                          render_game_panel(launcher, main.game, cx)));

  // Tracks the launcher's own focus handle, as this screen has no input field to hold the keyboard
  // focus.
  return kit::AnyElement(kit::div()
                             .size_full()
                             .relative()
                             .track_focus(launcher.focus)
                             .child(rail(*main.session, launcher, cx))
                             .child(std::move(area)));
}

}  // namespace vorn_launcher::launcher
