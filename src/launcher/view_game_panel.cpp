// The game panel: a headline or the progress of a job, the primary action and the game menu.
#include <memory>
#include <string>
#include <utility>

#include "kit/app.hpp"
#include "kit/deferred.hpp"
#include "kit/div.hpp"
#include "kit/svg_element.hpp"
#include "kit/text_element.hpp"
#include "kit/window.hpp"
#include "launcher/animations.hpp"
#include "launcher/game_panel.hpp"
#include "launcher/widgets.hpp"
#include "palette.hpp"

namespace vorn_launcher::launcher {

namespace {

// The same adapter as the one for the account card; each sits in an unnamed namespace, so the two
// do not clash at link time. The callable is stored by copy and has to own what it captures.
template <class F>
kit::Listener<kit::ClickEvent> on_click(Launcher::Cx& cx, F fn) {
  return cx.listener([fn](Launcher& l, const kit::ClickEvent&, kit::Window& w, Launcher::Cx& c) { fn(l, w, c); });
}

// The label and icon are only for show: every variant calls Launcher::primary_action, which is not
// told which one was pressed. A new label here therefore needs a matching case there. The height
// of 60 and text size of 26 replace the 52 and 22 of button_base.
kit::Div act_button(const char* label, const char* icon_path, Launcher::Cx& cx) {
  return primary_button("act")
      .flex_1()
      .h(60)
      .text_size(26)
      .on_click(on_click(cx, [](Launcher& l, kit::Window& w, Launcher::Cx& c) { l.primary_action(w, c); }))
      .child(icon(icon_path, 20, palette::BUTTON_INK))
      .child(kit::text(label));
}

// Looks like a button but has no id, pointer cursor or listener, so a press does nothing. The size
// matches act_button, which keeps the panel's layout steady when one replaces the other.
kit::Div quiet_button() {
  return button_base().bg(palette::DARK).text_color(palette::TEXT_MUTED).flex_1().h(60).text_size(26);
}

kit::AnyElement act_spin_button(std::string label) {
  return kit::AnyElement(quiet_button()
                             .child(icon("glyphs/spin.svg", 20, palette::TEXT_MUTED)
                                        .with_animation("act-spin", spinner(), animate_spin))
                             .child(kit::text(std::move(label))));
}

kit::Div headline(std::string message, std::optional<std::string> badge, bool warn) {
  return headline_row(std::make_shared<const std::string>(std::move(message)), std::move(badge), warn);
}

// Reads the job once per render and draws that snapshot. The numbers come from progress_view, so
// bar, percentage and texts all rest on the same byte count and elapsed time.
kit::AnyElement progress_display(const game_state::Working& job, Launcher::Cx& cx) {
  // A job without a counter shows as 0 bytes. Relaxed order is enough because the number is only
  // displayed; no other data is read on the strength of it.
  const std::uint64_t u = job.progress ? job.progress->load(std::memory_order_relaxed) : 0;
  const kit::Instant now = cx.app().executor().now();
  // A start time equal to or later than now counts as zero elapsed time, so progress_view never
  // receives a negative duration.
  const kit::Duration elapsed = now > job.started ? now - job.started : kit::Duration::zero();
  const ProgressView v = progress_view(u, job.total, elapsed);

  kit::Div title = kit::div()
                       .flex()
                       .flex_row()
                       .justify_between()
                       .items_end()
                       .child(caps_text(job.label, 18).text_color(palette::TEXT_SOFT))
                       .child(caps_text(std::to_string(v.percent) + "%", 18).font_weight(700));
  // A gradient from fully transparent to alpha 0x8C (about 55%) of the same accent colour, so only
  // the opacity changes across its width.
  kit::Div sheen = kit::div().absolute().top(0).w(60).h_full().bg(kit::Background::linear_gradient(
      90, palette::with_alpha8(palette::ACCENT, 0x00), 0.0f, palette::with_alpha8(palette::ACCENT, 0x8C), 1.0f));
  // The fill's width is a share of the track: a fraction of 0.25 covers a quarter of it. It is the
  // origin of the absolutely placed sheen and clips it, so the shine stays on the filled part even
  // when that is narrower than the sheen's 60. The animation call is written
  // vorn_launcher::sheen() because the local variable hides the function's name.
  kit::Div fill = kit::div()
                      .relative()
                      .w(kit::Length::fraction(v.fraction))
                      .h_full()
                      .rounded(9999)
                      .bg(palette::TEXT)
                      .overflow_hidden()
                      .child(std::move(sheen).with_animation("sheen", vorn_launcher::sheen(), animate_sheen));
  kit::Div track = kit::div().h(6).w_full().rounded(9999).bg(palette::HAIRLINE).overflow_hidden().child(std::move(fill));
  kit::Div figures = kit::div()
                         .flex()
                         .flex_row()
                         .justify_between()
                         .text_size(14)
                         .text_color(palette::TEXT_MUTED)
                         .child(kit::div().child(kit::text(v.amount)))
                         .child(kit::div().child(kit::text(v.status)));
  return kit::AnyElement(
      kit::div().flex().flex_col().gap(7).child(std::move(title)).child(std::move(track)).child(std::move(figures)));
}

// Builds the rows anew from the given list. A press outside the box calls close_game_menu; a click
// on a row goes to run_game_menu_item with that row's action.
kit::Div game_menu(const std::vector<GameMenuRow>& rows, Launcher::Cx& cx) {
  kit::Div menu = menu_box("game-menu", cx.listener([](Launcher& l, const kit::MouseDownEvent&, kit::Window&,
                                                       Launcher::Cx& c) { l.close_game_menu(c); }))
                      .mb(8);
  for (const GameMenuRow& row : rows) {
    // Copied into a local so that the listener owns the value. The rows vector belongs to
    // render_game_panel and is gone by the time a click arrives.
    const Launcher::MenuAction action = row.action;
    menu.child(menu_row(row.id, row.icon, row.label, false)
                   .on_click(on_click(cx, [action](Launcher& l, kit::Window& w, Launcher::Cx& c) {
                     l.run_game_menu_item(action, w, c);
                   })));
  }
  return menu;
}

}  // namespace

// Turns the game state into two parts, the text or progress above and the button below, then adds
// the menu key, which is there in every state.
kit::AnyElement render_game_panel(Launcher& launcher, const GameState& game, Launcher::Cx& cx) {
  const bool has_installed = launcher.installed.has_value();
  const std::string installed_version = has_installed ? launcher.installed->version : std::string();

  // Both parts start as empty boxes and the chain below has no final else. A new alternative in
  // GameState would compile and show an empty panel until it gets a branch here.
  kit::AnyElement top = kit::AnyElement(kit::div());
  kit::AnyElement action = kit::AnyElement(kit::div());
  if (std::holds_alternative<game_state::Checking>(game)) {
    top = kit::AnyElement(kit::div()
                              .flex_col()
                              .child(headline("Checking for updates", std::nullopt, false))
                              .with_animation("checking-pulse", checking_pulse(), animate_fade));
    action = act_spin_button("CHECKING");
  } else if (std::holds_alternative<game_state::NotOut>(game)) {
    top = kit::AnyElement(headline("Not out yet", std::nullopt, false));
    action = kit::AnyElement(quiet_button().child(kit::text("PLAY")));
  } else if (std::holds_alternative<game_state::Ready>(game)) {
    top = kit::AnyElement(headline("Version " + installed_version, "READY", false));
    action = kit::AnyElement(act_button("PLAY", "glyphs/play.svg", cx));
  } else if (const auto* offer = std::get_if<game_state::Offer>(&game)) {
    // The manifest pointer is dereferenced unchecked, so an Offer must always carry one. With
    // version "1.3" the panel reads "Version 1.3 is out" and UPDATE over an installed game, or
    // "Version 1.3 is ready to install" and INSTALL without one.
    const std::string& v = offer->manifest->version;
    top = kit::AnyElement(
        headline(has_installed ? "Version " + v + " is out" : "Version " + v + " is ready to install", std::nullopt, false));
    action = kit::AnyElement(act_button(has_installed ? "UPDATE" : "INSTALL", "glyphs/download.svg", cx));
  } else if (const auto* job = std::get_if<game_state::Working>(&game)) {
    top = progress_display(*job, cx);
    action = act_spin_button(job->label);
  } else if (const auto* failed = std::get_if<game_state::Failed>(&game)) {
    top = kit::AnyElement(headline(failed->message, std::nullopt, true));
    // After a failure an installed game can still be played, unless another launcher process is
    // working on the folder. Nothing installed, or a busy folder, gives TRY AGAIN.
    action = kit::AnyElement(has_installed && !failed->folder_busy ? act_button("PLAY", "glyphs/play.svg", cx)
                                           : act_button("TRY AGAIN", "glyphs/refresh.svg", cx));
  }

  const std::vector<GameMenuRow> rows = game_menu_rows_for(game, has_installed);
  // The open flag alone is not enough: it may still be set when the state changes to one without
  // rows, and then an empty menu box must not appear.
  const bool open = !rows.empty() && launcher.game_menu_open;
  kit::Div key = kit::div()
                     .id("game-menu-key")
                     .size(60)
                     .flex_none()
                     .rounded(6)
                     .flex()
                     .items_center()
                     .justify_center()
                     .bg(open ? palette::SECONDARY_OPEN : palette::SECONDARY)
                     .child(icon("glyphs/menu.svg", 22, palette::TEXT));
  // Without rows the key stays in place, dimmed and without a listener, so the action button keeps
  // its width.
  if (rows.empty()) {
    key.opacity(0.5f);
  } else {
    key.cursor_pointer()
              .hover([](kit::Style& s) { s.background = kit::Background::solid(palette::SECONDARY_OPEN); })
              .on_click(cx.listener(
                  [](Launcher& l, const kit::ClickEvent&, kit::Window&, Launcher::Cx& c) { l.toggle_game_menu(c); }));
  }

  // relative() makes this row the origin for the menu's absolute box below.
  kit::Div row = kit::div().relative().w_full().flex().flex_row().gap(8).child(std::move(action)).child(std::move(key));
  // The holder sits at the row's top right corner and the menu is anchored there by its own bottom
  // right corner, so it opens upwards, with its bottom margin of 8 as the gap. Being deferred, it
  // is drawn after the rest and lies over the headline.
  if (open) {
    row.child(kit::div().absolute().top(0).right(0).child(
        kit::deferred(kit::AnyElement(game_menu(rows, cx))).anchor(kit::Corner::BottomRight)));
  }
  return kit::AnyElement(kit::div().w_full().flex().flex_col().gap(12).child(std::move(top)).child(std::move(row)));
}

}  // namespace vorn_launcher::launcher
