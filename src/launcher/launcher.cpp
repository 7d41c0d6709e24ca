#include "launcher/launcher.hpp"

#include <utility>

#include "kit/app.hpp"
#include "kit/window.hpp"
#include "launcher/edition_file.hpp"

KIT_REGISTER_ACTION(vorn_launcher::app::Quit);
KIT_REGISTER_ACTION(vorn_launcher::launcher::Submit);
KIT_REGISTER_ACTION(vorn_launcher::launcher::NextField);

namespace vorn_launcher::launcher {

namespace {

// Merges several lambdas into one visitor by inheriting their call operators. The visits below
// name each alternative and have no catch-all, so a new alternative in one of those variants stops
// the build until it is handled.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
}  // namespace

// The factory lambda captures by reference and moves `jobs` and `vorn_folder` out, so it relies on
// being run during this call and only once.
kit::Entity<Launcher> Launcher::make(kit::Window& window, kit::App& app, Jobs jobs,
                                     std::optional<std::filesystem::path> vorn_folder) {
  return app.new_entity<Launcher>(
      [&](Cx& cx) { return Launcher(window, cx, std::move(jobs), std::move(vorn_folder)); });
}

// `screen` starts as SelfCheck and stays there until the start-up job's result reaches
// finish_startup_check. That job and the activation callback hold a weak handle to this entity,
// not an owning one.
Launcher::Launcher(kit::Window& window, Cx& cx, Jobs jobs, std::optional<std::filesystem::path> vorn_folder)
    : username(cx.new_entity<field::Field>([](field::Field::Cx& c) { return field::Field("Username", false, c); })),
      password(cx.new_entity<field::Field>([](field::Field::Cx& c) { return field::Field("Password", true, c); })),
      recovery_code(
          cx.new_entity<field::Field>([](field::Field::Cx& c) { return field::Field("Recovery code", false, c); })),
      focus(cx.focus_handle()),
      drift(cx.new_entity<drift::Drift>([&](drift::Drift::Cx& c) { return drift::Drift(window, c); })),
      jobs_(std::move(jobs)),
      vorn_folder_(std::move(vorn_folder)) {
  cx.spawn_blocking(jobs_.startup_check)
      .then_in(window.handle(), cx.weak_entity(),
               [](Launcher& l, StartupOutcome o, kit::Window& w, Cx& c) { l.finish_startup_check(std::move(o), w, c); })
      .detach();
  activation_ = window.observe_activation([weak = cx.weak_entity()](kit::Window& w, kit::App& app) {
    weak.update(app, [&](Launcher& l, Cx& c) { l.recheck_on_activation(w, c); });
  });
  // The edition remembered from an earlier run. It goes to fetch_editions with the first update
  // check, which starts only after a sign-in.
  edition = read_remembered_edition(vorn_folder_);
}

// RecoveryCode leaves the switch and is served by the final return, so each path returns a
// reference to a member, which is valid as long as the launcher is.
const Launcher::FieldEntity& Launcher::field_entity(FormField f) const {
  switch (f) {
    case FormField::Username:
      return username;
    case FormField::Password:
      return password;
    case FormField::RecoveryCode:
      break;
  }
  return recovery_code;
}

// Counts the change and closes both menus, so that a menu left open on one screen is not open on
// the next. A failure shown on a card that is already up does not come through here, since only
// the card's contents change.
void Launcher::screen_changed(Cx& cx) {
  ++generation;
  account_menu_open = false;
  game_menu_open = false;
  cx.notify();
}

void Launcher::focus_field(FormField f, kit::Window& window) {
  window.focus(field_entity(f).read(window.app()).focus_handle);
}

// --- screen transitions ---

void Launcher::set_form_mode(FormMode mode, kit::Window& window, Cx& cx) {
  // The secrets typed so far are dropped on each change of form, while the username stays and
  // carries over to the new one.
  password.update(cx.app(), [](field::Field& f, field::Field::Cx& c) { f.clear(c); });
  recovery_code.update(cx.app(), [](field::Field& f, field::Field::Cx& c) { f.clear(c); });
  for (const FieldEntity* f : {&username, &password, &recovery_code}) {
    f->update(cx.app(), [](field::Field& field, field::Field::Cx& c) { field.set_error(false, c); });
  }
  // A fresh card has no error text and is not busy, so it accepts a submit at once.
  screen = screen::Door{std::nullopt, false, mode};
  screen_changed(cx);
  // With a username already filled in, typing can go on in the form's second field. This needs
  // form_fields to list at least two fields for the mode.
  const bool has_name = !username.read(cx.app()).content->empty();
  focus_field(has_name ? form_fields(mode)[1] : FormField::Username, window);
}

void Launcher::signed_in(Session session, kit::Window& window, Cx& cx) {
  // The password has done its work and must not wait in the field for a later sign-out to bring
  // the card back.
  password.update(cx.app(), [](field::Field& f, field::Field::Cx& c) { f.clear(c); });
  // Checking starts without a version, and checking_version hands that empty value on, so the
  // panel names no version during the first check after a sign-in.
  screen = screen::Main{std::make_shared<const Session>(std::move(session)), game_state::Checking{}};
  screen_changed(cx);
  // The card's fields leave the screen here, so focus moves to the handle that render puts on the
  // outermost element.
  window.focus(focus);
  check_for_updates(window, cx);
}

void Launcher::account_request_failed(FailureText error, kit::Window& window, Cx& cx) {
  // The start-up check can fail while no card is shown; the sign-in card is then put up first, as
  // a real screen change. From an open card the mode is kept, so a failed recovery stays on the
  // recovery form.
  const auto* door = std::get_if<screen::Door>(&screen);
  const FormMode mode = door ? door->mode : FormMode::SignIn;
  if (!door) {
    screen = screen::Door{std::nullopt, false, FormMode::SignIn};
    screen_changed(cx);
  }
  std::string message;
  // A text means the server answered, so the password field is marked as wrong. Without one the
  // server was not reached, which says nothing about the password, and the field keeps its state.
  if (error) {
    message = std::move(*error);
    password.update(cx.app(), [](field::Field& f, field::Field::Cx& c) { f.set_error(true, c); });
  } else {
    message = api::UNREACHABLE_TEXT;
  }
  // Replacing the card also clears `busy`, which lets the user submit again. The typed fields are
  // left alone for the retry.
  screen = screen::Door{std::move(message), false, mode};
  focus_field(FormField::Password, window);
  cx.notify();
}

void Launcher::recheck_on_activation(kit::Window& window, Cx& cx) {
  const auto* main = std::get_if<screen::Main>(&screen);
  // The observer may also run when the window loses focus; only a window that is active now starts
  // a check.
  if (!main || !window.is_active()) return;
  // A check already under way is not doubled, and a job's progress panel is not replaced by
  // Checking. The other states are looked up again.
  if (std::holds_alternative<game_state::Checking>(main->game) || std::holds_alternative<game_state::Working>(main->game))
    return;
  check_for_updates(window, cx);
}

// --- the sign-in card ---

void Launcher::submit(kit::Window& window, Cx& cx) {
  auto* door = std::get_if<screen::Door>(&screen);
  // `busy` is the guard that keeps a second Enter or click from sending the request twice.
  if (!door || door->busy) return;
  const FormMode mode = door->mode;
  FormInput input = read_form_input(*username.read(cx.app()).content, *password.read(cx.app()).content,
                                    *recovery_code.read(cx.app()).content);
  // Input that fails the form's own test never reaches the server; the card shows the problem and
  // stays ready for input.
  if (auto problem = form_input_problem(mode, input)) {
    screen = screen::Door{std::string(*problem), false, mode};
    cx.notify();
    return;
  }
  // Must be set before the job starts. It is cleared when account_request_failed builds a new card
  // or a sign-in leaves this screen.
  screen = screen::Door{std::nullopt, true, mode};
  cx.notify();
  cx.spawn_blocking([job = jobs_.send_account_request, input = std::move(input), mode]() mutable {
      return job(std::move(input), mode);
    })
      .then_in(window.handle(), cx.weak_entity(),
               [](Launcher& l, AccountOutcome o, kit::Window& w, Cx& c) { l.finish_account_request(std::move(o), w, c); })
      .detach();
}

std::vector<Launcher::FieldEntity> Launcher::focus_order(FormMode mode) const {
  std::vector<FieldEntity> order;
  for (FormField f : form_fields(mode)) order.push_back(field_entity(f));
  return order;
}

void Launcher::next_field(kit::Window& window, Cx& cx) {
  const auto* door = std::get_if<screen::Door>(&screen);
  if (!door) return;
  const auto order = focus_order(door->mode);
  // The first field is the fallback when none of them has focus. Otherwise the index wraps: with
  // three fields, Tab on index 2 gives (2 + 1) % 3 = 0.
  std::size_t target = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (window.is_focused(order[i].read(cx.app()).focus_handle)) {
      target = (i + 1) % order.size();
      break;
    }
  }
  window.focus(order[target].read(cx.app()).focus_handle);
}

void Launcher::show_form_unless_busy(FormMode mode, kit::Window& window, Cx& cx) {
  // Switching forms during a request would make a card that is not busy, and so allow a second
  // request beside the first.
  if (const auto* door = std::get_if<screen::Door>(&screen); door && door->busy) return;
  set_form_mode(mode, window, cx);
}

void Launcher::show_sign_in_form(kit::Window& window, Cx& cx) { show_form_unless_busy(FormMode::SignIn, window, cx); }
void Launcher::show_create_account_form(kit::Window& window, Cx& cx) {
  show_form_unless_busy(FormMode::CreateAccount, window, cx);
}
void Launcher::show_recover_form(kit::Window& window, Cx& cx) { show_form_unless_busy(FormMode::Recover, window, cx); }

// --- results and account handlers ---

void Launcher::finish_startup_check(StartupOutcome outcome, kit::Window& window, Cx& cx) {
  // The lambdas take the alternatives by mutable reference because `outcome` is this method's own
  // copy and its contents are moved on. Relaunched quits, since a new launcher process is already
  // running.
  std::visit(Overloaded{
                 [&](startup_outcome::SignedIn& o) { signed_in(std::move(o.session), window, cx); },
                 [&](startup_outcome::Failed& o) { account_request_failed(std::move(o.message), window, cx); },
                 [&](startup_outcome::ShowForm&) { set_form_mode(FormMode::SignIn, window, cx); },
                 [&](startup_outcome::Relaunched&) { cx.app().quit(); },
             },
             outcome);
}

void Launcher::finish_account_request(AccountOutcome outcome, kit::Window& window, Cx& cx) {
  if (auto* failed = std::get_if<account_outcome::Failed>(&outcome)) {
    account_request_failed(std::move(failed->message), window, cx);
    return;
  }
  auto& ok = std::get<account_outcome::SignedIn>(outcome);
  // Without a recovery code the sign-in is complete. With one, the session waits inside the
  // RecoveryCode screen until the user continues, and no update check runs before that.
  if (!ok.recovery_code) {
    signed_in(std::move(ok.session), window, cx);
    return;
  }
  password.update(cx.app(), [](field::Field& f, field::Field::Cx& c) { f.clear(c); });
  screen = screen::RecoveryCode{std::move(*ok.recovery_code), std::make_shared<const Session>(std::move(ok.session))};
  screen_changed(cx);
  window.focus(focus);
}

void Launcher::continue_from_recovery_code(kit::Window& window, Cx& cx) {
  const auto* waiting = std::get_if<screen::RecoveryCode>(&screen);
  if (!waiting) return;
  // The session is shared and const, so it is copied rather than moved. signed_in then replaces
  // the screen that `waiting` points into.
  Session copy = *waiting->session;
  signed_in(std::move(copy), window, cx);
}

void Launcher::sign_out(kit::Window& window, Cx& cx) {
  account_menu_open = false;
  // The session has to be taken before set_form_mode replaces the screen. The job's own shared
  // pointer keeps it alive, and the card appears without waiting for the server's answer.
  if (const auto* main = std::get_if<screen::Main>(&screen)) {
    cx.spawn_blocking([job = jobs_.send_sign_out, session = main->session] { job(session); }).detach();
  }
  editions.clear();
  set_form_mode(FormMode::SignIn, window, cx);
}

void Launcher::toggle_account_menu(Cx& cx) {
  account_menu_open = !account_menu_open;
  cx.notify();
}

void Launcher::close_account_menu(Cx& cx) {
  account_menu_open = false;
  cx.notify();
}

// --- the update check ---

std::optional<std::string> checking_version(const GameState& game,
                                            const std::optional<vorn_update::Manifest>& installed) {
  // A check that follows another keeps the version already on show. Otherwise the installed
  // version wins over the offered one: with 1.2 installed and 1.3 on offer, the panel shows 1.2
  // while checking.
  if (const auto* checking = std::get_if<game_state::Checking>(&game)) return checking->version;
  if (installed) return installed->version;
  if (const auto* offer = std::get_if<game_state::Offer>(&game)) return offer->manifest->version;
  return std::nullopt;
}

GameState game_state_after_check(const ReleaseLookup& release,
                                 const std::optional<vorn_update::Manifest>& installed) {
  return std::visit(Overloaded{
                        [](const release_lookup::NotOffered&) -> GameState { return game_state::NotOut{}; },
                        [&](const release_lookup::Found& found) -> GameState {
                          // The whole manifests are compared, not just their versions, so the same
                          // version with different contents is still offered.
                          if (installed && *installed == found.manifest) return game_state::Ready{};
                          return game_state::Offer{std::make_shared<const vorn_update::Manifest>(found.manifest)};
                        },
                        [&](const release_lookup::Failed& failed) -> GameState {
                          // An error the server put into words is shown even when the game is
                          // installed. If there is no such text, an installed game stays playable,
                          // and only a missing one reports that the server is unreachable.
                          if (const std::string* text = failed.error.message_text()) return game_state::Failed{*text};
                          if (installed) return game_state::Ready{};
                          return game_state::Failed{std::string(api::UNREACHABLE_TEXT)};
                        },
                    },
                    release);
}

void Launcher::check_for_updates(kit::Window& window, Cx& cx) {
  auto* main = std::get_if<screen::Main>(&screen);
  if (!main) return;
  main->game = game_state::Checking{checking_version(main->game, installed)};
  cx.notify();
  // The job gets copies of the edition and the session pointer, so it reads nothing from the
  // launcher while off the UI thread.
  cx.spawn_blocking([job = jobs_.fetch_editions, edition = edition, session = main->session] {
      return job(edition, session);
    })
      .then_in(window.handle(), cx.weak_entity(),
               [](Launcher& l, UpdateCheck r, kit::Window&, Cx& c) { l.finish_update_check(std::move(r), c); })
      .detach();
}

void Launcher::finish_update_check(UpdateCheck result, Cx& cx) {
  if (result.editions) editions = std::move(*result.editions);
  if (result.edition && !std::holds_alternative<release_lookup::NotOffered>(result.release)) {
    write_remembered_edition(vorn_folder_, *result.edition);
  }
  edition = std::move(result.edition);
  installed = std::move(result.installed);
  GameState next = game_state_after_check(result.release, installed);
  // Another launcher process works on the folder: PLAY could start a half-moved game.
  if (result.folder_busy && !std::holds_alternative<game_state::NotOut>(next))
    next = game_state::Failed{std::string(FOLDER_BUSY_TEXT), true};
  auto* main = std::get_if<screen::Main>(&screen);
  // A running job keeps its panel: only one job may ever work on an install folder.
  if (main && !std::holds_alternative<game_state::Working>(main->game)) {
    // A job of an earlier sign-in still works on this edition: show it rather than a second offer.
    if (const auto* job = edition ? running_job(*edition) : nullptr) next = *job;
    main->game = std::move(next);
    cx.notify();
  }
}

}  // namespace vorn_launcher::launcher
