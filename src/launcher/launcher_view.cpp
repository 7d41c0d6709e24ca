// A plain view of the launcher's state: which screen is shown and what it holds, with the sign-in
// card's fields and controls, so that the program can be used before the drawn screens exist.
#include <memory>
#include <string>

#include "kit/div.hpp"
#include "kit/text_element.hpp"
#include "kit/view.hpp"
#include "kit/window.hpp"
#include "launcher/launcher.hpp"
#include "palette.hpp"

namespace vorn_launcher::launcher {

namespace {

// The text is handed over as a shared immutable string. Callers may set another text colour
// afterwards, as the card's error line does.
kit::Div line(std::string text) {
  return body_text(std::make_shared<const std::string>(std::move(text)), 16).text_color(palette::TEXT);
}

// `id` is the element's own name and is separate from the visible label, so the card's main button
// stays "door-act" while its label changes.
kit::Div button(std::string id, std::string label, std::function<void(const kit::ClickEvent&, kit::Window&, kit::App&)> click) {
  return kit::div()
      .id(std::move(id))
      .px(16)
      .py(8)
      .rounded(4)
      .bg(palette::SECONDARY)
      .cursor_pointer()
      .hover([](kit::Style& s) { s.background = kit::Background::solid(palette::SECONDARY_OPEN); })
      .on_click(std::move(click))
      .child(caps_text(std::move(label), 16).text_color(palette::TEXT));
}

// Serves as both the card's heading and the label of its main button, so the two agree in each
// mode. Recover falls out of the switch to the last return.
std::string mode_title(FormMode mode) {
  switch (mode) {
    case FormMode::SignIn:
      return "SIGN IN";
    case FormMode::CreateAccount:
      return "CREATE ACCOUNT";
    case FormMode::Recover:
      break;
  }
  return "NEW PASSWORD";
}

// One overload per state and no catch-all, so a new game state does not compile until it has a
// text. An offer of version 1.3 reads "OFFER 1.3"; Working and Failed bring their own words.
std::string game_text(const GameState& game) {
  struct {
    std::string operator()(const game_state::Checking&) const { return "CHECKING"; }
    std::string operator()(const game_state::NotOut&) const { return "NOT OUT YET"; }
    std::string operator()(const game_state::Ready&) const { return "PLAY"; }
    std::string operator()(const game_state::Offer& o) const { return "OFFER " + o.manifest->version; }
    std::string operator()(const game_state::Working& w) const { return w.label; }
    std::string operator()(const game_state::Failed& f) const { return f.message; }
  } visit;
  return std::visit(visit, game);
}

}  // namespace

// Builds the whole element tree anew from the current state, and the branches show exactly one
// screen. Nothing is changed here: the controls call the launcher's methods, which alter the state
// and ask for a new drawing. SelfCheck has no controls, as only the start-up result can end it.
kit::AnyElement Launcher::render(kit::Window&, Cx& cx) {
  kit::Div root = kit::div().size_full().flex().flex_col().gap(14).p(32);
  if (std::holds_alternative<screen::SelfCheck>(screen)) {
    root.child(caps_text("CHECKING FOR UPDATES", 22).text_color(palette::TEXT));
  } else if (const auto* door = std::get_if<screen::Door>(&screen)) {
    // The key context must match the "Door" named in door_bindings, or Enter and Tab would not
    // reach the two action handlers below.
    kit::Div card = kit::div().flex().flex_col().gap(10).w(360).p(16).rounded(6).bg(palette::DARK).key_context("Door");
    card.on_action<Submit>(cx.listener([](Launcher& l, const Submit&, kit::Window& w, Cx& c) { l.submit(w, c); }));
    card.on_action<NextField>(
        cx.listener([](Launcher& l, const NextField&, kit::Window& w, Cx& c) { l.next_field(w, c); }));
    card.child(caps_text(mode_title(door->mode), 22).text_color(palette::TEXT));
    // Holds either a problem found in the input before sending or the text of a failed request.
    if (door->error) card.child(line(*door->error).text_color(palette::DANGER));
    // The fields are drawn in the order that next_field walks, so Tab follows what the user sees.
    for (const FieldEntity& f : focus_order(door->mode)) card.child(kit::view(f));
    // While a request runs the button shows "..." but can still be clicked; submit ignores the
    // click because the card is busy.
    card.child(button("door-act", door->busy ? "..." : mode_title(door->mode),
                      cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window& w, Cx& c) { l.submit(w, c); })));
    // The other two forms are reached from the sign-in form, and each of them leads only back to
    // it.
    if (door->mode == FormMode::SignIn) {
      card.child(button("create", "Create account", cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window& w, Cx& c) {
        l.show_create_account_form(w, c);
      })));
      card.child(button("forgot", "Forgot password?", cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window& w, Cx& c) {
        l.show_recover_form(w, c);
      })));
    } else {
      card.child(button("back", "BACK TO SIGN IN", cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window& w, Cx& c) {
        l.show_sign_in_form(w, c);
      })));
    }
    root.child(std::move(card));
  } else if (const auto* waiting = std::get_if<screen::RecoveryCode>(&screen)) {
    root.child(caps_text("YOUR RECOVERY CODE", 22).text_color(palette::TEXT));
    // The code lives in this screen's state alone, so it is gone from the launcher once CONTINUE
    // replaces the screen.
    root.child(line(waiting->code));
    root.child(button("continue", "CONTINUE", cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window& w, Cx& c) {
      l.continue_from_recovery_code(w, c);
    })));
  } else if (const auto* main = std::get_if<screen::Main>(&screen)) {
    root.child(caps_text("SIGNED IN", 22).text_color(palette::TEXT));
    // The name comes from the session, not from the username field, which can be empty after a
    // sign-in with a saved device.
    root.child(line(main->session->username));
    // `edition` is empty when neither the remembered file nor the last check gave one.
    root.child(line(edition ? *edition : std::string("no edition")));
    root.child(line(game_text(main->game)));
    root.child(button("sign-out", "SIGN OUT", cx.listener([](Launcher& l, const kit::ClickEvent&, kit::Window& w, Cx& c) {
      l.sign_out(w, c);
    })));
  }
  // The drift view comes first and is positioned absolutely, so it fills the window behind the
  // content without taking space from it. `focus` is tracked on this outer element, which gives
  // the screens without text fields a place for the keyboard focus.
  return kit::AnyElement(kit::div()
                             .size_full()
                             .relative()
                             .bg(palette::BASE)
                             .track_focus(focus)
                             .child(kit::div().absolute().inset_0().child(kit::view(drift)))
                             .child(std::move(root)));
}

}  // namespace vorn_launcher::launcher
