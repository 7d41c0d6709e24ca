// The launcher's screens and their transitions, in a real window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>

#include "assets.hpp"
#include "launcher/edition_file.hpp"
#include "launcher_harness.hpp"
#include "temp_folder.hpp"

namespace launcher_test {

// The window's _NET_WM_ICON: width, height, then ARGB pixels; nothing while unset (window_icon.cpp).
std::optional<std::vector<unsigned long>> window_icon(std::uint64_t xid);

namespace {

// The one session these tests hand in and expect back. Screens hold it through a shared pointer,
// so checks dereference that pointer and compare the value.
const Session kAda{"ada", "session-1", "device-1"};
// The card shows this text when a failure carries no message of its own, both for a start-up
// `Failed{}` and for `account_request_failed(std::nullopt)`.
constexpr std::string_view kUnreachable = "Can't reach the Vorn server.";

// Opens the window and waits for the start-up check to end. Running out of time is reported as a
// failure but the harness is still returned, so a caller's `ASSERT_TRUE(h)` stops just the null
// case. The screen reached depends on the recorder: with `startup` set to `SignedIn` it is the
// main screen, not the card.
std::unique_ptr<LauncherHarness> open_on_card(std::shared_ptr<Recorder> r,
                                              std::optional<std::filesystem::path> vorn = std::nullopt) {
  auto h = LauncherHarness::open(std::move(r), std::move(vorn));
  if (h && !h->left_self_check()) ADD_FAILURE() << "the start-up check never ended";
  return h;
}

// Throws `std::bad_variant_access` when another screen is up, so calling it also asserts that the
// card is showing. The reference points into the launcher's state and must not be kept across a
// change of screen.
const screen::Door& door(const LauncherHarness& h) { return std::get<screen::Door>(h.state().screen); }

// --- start-up ---

struct StartupCase {
  const char* name;
  StartupOutcome outcome;
  // The numbers follow the order of the alternatives in the `Screen` variant: 0 is the start-up
  // check, 1 the card and 3 the main screen. Reordering the variant means changing the cases.
  std::size_t screen_index;               // index in Screen
  std::optional<std::string> message;     // on the card
  std::optional<FormField> focus;         // none: the root (or nothing) holds it
  bool password_marked;
  // When set, the test checks the quit and the unchanged first screen, then returns, so the focus,
  // message and mark of that case are not compared.
  bool quits;
};

class StartupResult : public testing::TestWithParam<StartupCase> {};

// Opens the harness directly instead of through `open_on_card`, because the first expectations
// need the state before the start-up outcome is applied. The generation then goes from 0 to 1 with
// the one transition.
TEST_P(StartupResult, IsAppliedByTheMatchingTransition) {
  const auto& c = GetParam();
  vorn_test::TempFolder dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // window opens. The line break must not reach the state: `beta` plus a newline is read as
  // `beta`.
  std::ofstream(dir.path() / "edition.txt") << "beta\n";
  auto r = std::make_shared<Recorder>();
  r->startup = c.outcome;
  auto h = LauncherHarness::open(r, dir.path());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->state().screen.index(), 0u);
  EXPECT_EQ(h->state().edition, "beta");  // read from edition.txt while the window opened
  EXPECT_EQ(h->state().generation, 0u);
  // Either event ends the wait, because a relaunch quits while the screen index is still 0.
  // Waiting for a new screen alone would run into the time limit in that case.
  ASSERT_TRUE(h->pump_until([&] { return h->state().screen.index() != 0 || h->app().quit_requested(); }));
  h->settle();
  if (c.quits) {
    EXPECT_TRUE(h->app().quit_requested());
    EXPECT_EQ(h->state().screen.index(), 0u);
    return;
  }
  EXPECT_FALSE(h->app().quit_requested());
  EXPECT_EQ(h->state().screen.index(), c.screen_index);
  EXPECT_EQ(h->state().generation, 1u);
  EXPECT_EQ(h->focused_field(), c.focus);
  // Both failures put the focus in the password field, but the field is marked just for the one
  // with a message from the server. Being unreachable says nothing about the password.
  EXPECT_EQ(h->field(FormField::Password).error, c.password_marked);
  if (const auto* d = std::get_if<screen::Door>(&h->state().screen)) {
    EXPECT_EQ(d->error, c.message);
    EXPECT_EQ(d->mode, FormMode::SignIn);
    EXPECT_FALSE(d->busy);
  } else {
    // `std::get` throws if the screen is neither the card nor the main screen, so an unexpected
    // screen cannot pass this branch.
    const auto& main = std::get<screen::Main>(h->state().screen);
    EXPECT_EQ(*main.session, kAda);
    EXPECT_TRUE(h->root_focused());
    // The update check started with the remembered edition.
    EXPECT_EQ(r->locked([](Recorder& s) { return s.checks; }), (std::vector<std::optional<std::string>>{"beta"}));
  }
}

// Focus separates the card's cases: a plain form starts at the empty username, while both failures
// go to the password although no username was typed. `Relaunched` expects index 0 because the
// launcher quits from the start-up screen.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupResult,
    testing::Values(
        StartupCase{"show_form", startup_outcome::ShowForm{}, 1, std::nullopt, FormField::Username, false, false},
        StartupCase{"unreachable", startup_outcome::Failed{}, 1, std::string(kUnreachable), FormField::Password, false,
                    false},
        StartupCase{"refused", startup_outcome::Failed{"The server answered oddly. Try again."}, 1,
                    "The server answered oddly. Try again.", FormField::Password, true, false},
        StartupCase{"signed_in", startup_outcome::SignedIn{kAda}, 3, std::nullopt, std::nullopt, false, false},
        StartupCase{"relaunched", startup_outcome::Relaunched{}, 0, std::nullopt, std::nullopt, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartApp, OpensTheFixedMainWindow) {
  auto h = open_on_card(std::make_shared<Recorder>());
  ASSERT_TRUE(h);
  SDL_Window* w = h->window().sdl_window();
  EXPECT_STREQ(SDL_GetWindowTitle(w), "Vorn");
  int width = 0, height = 0;
  SDL_GetWindowSize(w, &width, &height);
  EXPECT_EQ(width, 960);
  EXPECT_EQ(height, 600);
  // The minimum equals the actual size and the resizable flag is off, which together pin the
  // window at 960 by 600.
  SDL_GetWindowMinimumSize(w, &width, &height);
  EXPECT_EQ(width, 960);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE, 0u);
  EXPECT_EQ(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN, unsigned(SDL_WINDOW_SHOWN));
}

TEST(StartApp, GivesTheWindowTheEmblemAsItsIconSoonAfterItOpens) {
  auto h = LauncherHarness::open(std::make_shared<Recorder>(), std::nullopt);
  ASSERT_TRUE(h);
  std::optional<std::vector<unsigned long>> icon;
  // The lambda stores each poll's result in `icon` as well as testing it, so the value that ended
  // the wait is the one examined below.
  ASSERT_TRUE(h->pump_until([&] { return (icon = window_icon(h->window().native_handle())).has_value(); }))
      << "no icon within the limit";
  const kit::RgbaImage emblem = vorn_launcher::assets::emblem_icon(64);
  // Two leading values for width and height, then one per pixel: 2 + 4096 = 4098. This must be an
  // assertion that stops the test, since the loop below indexes up to the last element.
  ASSERT_EQ(icon->size(), 2u + 64 * 64);
  EXPECT_EQ((*icon)[0], 64u);
  EXPECT_EQ((*icon)[1], 64u);
  // Differences are counted rather than expected one by one, so a wrong icon gives one failure
  // with a number instead of up to 4096 messages.
  int differing = 0;
  for (std::size_t i = 0; i < 64 * 64; ++i) {
    const std::uint8_t* p = &emblem.pixels[i * 4];
    // Reorders RGBA bytes into one ARGB number: the bytes 11 22 33 ff (hex) become ff112233. The
    // casts come before the shifts because a byte is promoted to `int`, where ff shifted by 24
    // does not fit.
    const unsigned long argb = (unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2];
    // Xlib hands out 32-bit property items as `long`, which has 64 bits on 64-bit Linux. The mask
    // drops the upper half, whose content is not part of the pixel.
    differing += ((*icon)[2 + i] & 0xffffffffu) != argb;
  }
  EXPECT_EQ(differing, 0) << "the emblem's pixels";
}

// Pins the total, the context of the field and card batches, and a few positions within the
// batches. Adding, removing or reordering a key binding has to be matched here.
TEST(StartApp, BindsSixteenKeysInThreeBatches) {
  const auto one = vorn_launcher::field_bindings();
  const auto two = vorn_launcher::door_bindings();
  const auto three = vorn_launcher::global_bindings();
  ASSERT_EQ(one.size() + two.size() + three.size(), 16u);
  for (const auto& b : one) EXPECT_EQ(b.context, "Field") << b.action->name();
  EXPECT_EQ(one.back().action->name(), "field::ShowCharacterPalette");
  EXPECT_EQ(two[0].action->name(), "launcher::Submit");
  EXPECT_EQ(two[1].action->name(), "launcher::NextField");
  for (const auto& b : two) EXPECT_EQ(b.context, "Door");
  EXPECT_EQ(three[0].action->name(), "app::Quit");
  // Quit has no context, so it is not tied to a field or to the card. The Ctrl+Q test below relies
  // on that when it presses the key on four different screens.
  EXPECT_EQ(three[0].context, std::nullopt);
}

// Runs as the body of a death test, so every path ends the process. Status 1 means the app could
// not be created and 0 means `start_app` returned; neither can be mistaken for the expected 101.
void start_with_broken_fonts() {
  kit::AppOptions opts;
  opts.text_system = std::make_shared<kit::TextSystem>();
  auto app = kit::App::create(std::move(opts));
  if (!app) std::exit(1);
  std::vector<std::vector<std::uint8_t>> fonts{{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}};
  vorn_launcher::LaunchParts parts{std::move(fonts), recorded_jobs(std::make_shared<Recorder>()), std::nullopt};
  vorn_launcher::start_app(**app, std::move(parts));
  std::exit(0);
}

TEST(StartApp, RefusedFontsStopWithStatus101) {
  // In this style GoogleTest starts the test binary afresh for the child instead of continuing
  // from a bare fork, which matters once the process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's stderr, and `^` ties it to the very start. Other
  // output printed before this message would make the test fail.
  EXPECT_EXIT(start_with_broken_fonts(), testing::ExitedWithCode(101), "^the kit's fonts load: ");
}

// --- quitting ---

TEST(Quit, CtrlQQuitsFromEveryScreen) {
  // Each round gets a new app and recorder, so a quit requested in one round cannot satisfy the
  // next. Round 1 keeps the card and moves the focus into a field, to show that typing focus does
  // not swallow the key.
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    auto h = open_on_card(std::make_shared<Recorder>());
    ASSERT_TRUE(h);
    h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
      if (which == 0) l.screen = screen::SelfCheck{};
      if (which == 1) w.focus(l.password.read(cx.app()).focus_handle);  // the card, in a field
      if (which == 2) l.screen = screen::RecoveryCode{"code", std::make_shared<const Session>(kAda)};
      if (which == 3) l.screen = screen::Main{std::make_shared<const Session>(kAda), game_state::Ready{}};
    });
    h->key("secondary-q");
    EXPECT_TRUE(h->app().quit_requested());
  }
}

TEST(Quit, ClosingTheWindowQuits) {
  auto h = open_on_card(std::make_shared<Recorder>());
  ASSERT_TRUE(h);
  h->window().close();
  // The close is followed by one turn of the app, run by hand, before the quit is expected.
  h->app().run_turn();
  EXPECT_TRUE(h->app().quit_requested());
}

// --- set_form_mode ---

struct FormModeCase {
  const char* name;
  FormMode mode;
  std::string username;
  FormField focus;
};

class SetFormMode : public testing::TestWithParam<FormModeCase> {};

// Dirties everything first: texts, error marks, a message and both open menus. Without that, the
// expectations after the mode change would hold on a fresh card too.
TEST_P(SetFormMode, ClearsTheCardAndFocusesTheNextNeededField) {
  const auto& c = GetParam();
  auto h = open_on_card(std::make_shared<Recorder>());
  ASSERT_TRUE(h);
  h->type(FormField::Username, c.username);
  h->type(FormField::Password, "secret");
  h->type(FormField::RecoveryCode, "code");
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    for (auto* f : {&l.username, &l.password, &l.recovery_code})
      f->update(cx.app(), [](auto& field, auto& fc) { field.set_error(true, fc); });
    // Puts a message on the card so that clearing it can be seen. It runs before `before` is read,
    // so the difference of one below belongs to `set_form_mode` alone.
    l.account_request_failed("no", w, cx);
    l.account_menu_open = l.game_menu_open = true;
  });
  const auto before = h->state().generation;
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.set_form_mode(c.mode, w, cx); });
  // Comparing the whole `Door` covers the message, the busy flag and the mode together. Of the
  // three texts, the username alone survives a change of mode.
  EXPECT_EQ(door(*h), (screen::Door{std::nullopt, false, c.mode}));
  EXPECT_EQ(h->state().generation, before + 1);
  EXPECT_FALSE(h->state().account_menu_open);
  EXPECT_FALSE(h->state().game_menu_open);
  EXPECT_EQ(*h->field(FormField::Username).content, c.username);
  EXPECT_EQ(*h->field(FormField::Password).content, "");
  EXPECT_EQ(*h->field(FormField::RecoveryCode).content, "");
  for (FormField f : {FormField::Username, FormField::Password, FormField::RecoveryCode}) EXPECT_FALSE(h->field(f).error);
  EXPECT_EQ(h->focused_field(), c.focus);
}

// The focus goes to the first field still to be filled. With a name, recovery goes to the code and
// the other modes to the password; without one it is the username. Three spaces count as a name
// here, although `submit` trims them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetFormMode,
    testing::Values(FormModeCase{"recover_with_name", FormMode::Recover, "ada", FormField::RecoveryCode},
                    FormModeCase{"recover_blank_name_counts", FormMode::Recover, "   ", FormField::RecoveryCode},
                    FormModeCase{"recover_no_name", FormMode::Recover, "", FormField::Username},
                    FormModeCase{"sign_in_with_name", FormMode::SignIn, "ada", FormField::Password},
                    FormModeCase{"create_with_name", FormMode::CreateAccount, "ada", FormField::Password},
                    FormModeCase{"create_no_name", FormMode::CreateAccount, "", FormField::Username}),
    [](const auto& info) { return std::string(info.param.name); });

// --- account_request_failed ---

TEST(AccountRequestFailed, OnTheCardKeepsModeAndGeneration) {
  auto h = open_on_card(std::make_shared<Recorder>());
  ASSERT_TRUE(h);
  // Sets `busy` by hand, as if a request were running, so the comparison below also shows that a
  // failure makes the card usable again.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.set_form_mode(FormMode::Recover, w, cx);
    std::get<screen::Door>(l.screen).busy = true;
  });
  const auto generation = h->state().generation;
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.account_request_failed("Wrong code.", w, cx); });
  EXPECT_EQ(door(*h), (screen::Door{"Wrong code.", false, FormMode::Recover}));
  EXPECT_EQ(h->state().generation, generation);
  EXPECT_TRUE(h->field(FormField::Password).error);
  EXPECT_EQ(h->focused_field(), FormField::Password);

  // Unreachable: the message, and the mark stays as it was.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.account_request_failed(std::nullopt, w, cx); });
  EXPECT_EQ(door(*h).error, std::string(kUnreachable));
  EXPECT_TRUE(h->field(FormField::Password).error);
  EXPECT_EQ(h->state().generation, generation);
}

// Coming from another screen, the failure builds a new card in sign-in mode and raises the
// generation by one. On the card itself, as in the test above, mode and generation stay.
TEST(AccountRequestFailed, FromAnotherScreenShowsTheSignInCard) {
  auto h = open_on_card(std::make_shared<Recorder>());
  ASSERT_TRUE(h);
  h->type(FormField::Password, "kept");
  h->with([](Launcher& l, kit::Window&, Launcher::Cx&) {
    l.screen = screen::RecoveryCode{"c", std::make_shared<const Session>(kAda)};
    l.account_menu_open = true;
  });
  const auto generation = h->state().generation;
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.account_request_failed(std::nullopt, w, cx); });
  EXPECT_EQ(door(*h), (screen::Door{std::string(kUnreachable), false, FormMode::SignIn}));
  EXPECT_EQ(h->state().generation, generation + 1);
  EXPECT_FALSE(h->state().account_menu_open);
  EXPECT_EQ(*h->field(FormField::Password).content, "kept");  // the fields are not cleared
  // No mark existed before, and an unreachable server adds none. Together with the test above,
  // this shows that such a failure leaves the mark untouched in either state.
  EXPECT_FALSE(h->field(FormField::Password).error);
}

// --- submit and the keys of the card ---

TEST(Submit, EnterSendsTrimmedInputOnceAndSignsIn) {
  auto r = std::make_shared<Recorder>();
  // Without a recovery code in the reply, sign-in goes straight to the main screen. The
  // recovery-code test below sets one and stops at its own screen first.
  r->account_reply = account_outcome::SignedIn{kAda, std::nullopt};
  auto h = open_on_card(r);
  ASSERT_TRUE(h);
  h->type(FormField::Username, "  ada ");
  h->type(FormField::Password, " pw ");
  h->type(FormField::RecoveryCode, "stale");
  // The busy checks sit inside one `with` call, right after the first `submit`. Once it has
  // returned, the reply may land at any time.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    w.focus(l.password.read(cx.app()).focus_handle);
    l.submit(w, cx);  // the first one
    EXPECT_TRUE(std::get<screen::Door>(l.screen).busy);
    l.submit(w, cx);                  // ignored while busy
    l.show_create_account_form(w, cx);  // a link does nothing while busy
    EXPECT_EQ(std::get<screen::Door>(l.screen).mode, FormMode::SignIn);
  });
  h->key("enter");  // ignored while busy, or lands after the sign-in on a screen without the card
  ASSERT_TRUE(h->pump_until([&] { return std::holds_alternative<screen::Main>(h->state().screen); }));
  h->settle();
  const auto requests = r->locked([](Recorder& s) { return s.account_requests; });
  ASSERT_EQ(requests.size(), 1u);
  // The username is trimmed, the password keeps its spaces, and the recovery code is sent along
  // even when signing in. The field itself keeps the untrimmed username, as checked below.
  EXPECT_EQ(requests[0].first, (FormInput{"ada", " pw ", "stale"}));
  EXPECT_EQ(requests[0].second, FormMode::SignIn);
  const auto& main = std::get<screen::Main>(h->state().screen);
  EXPECT_EQ(*main.session, kAda);
  EXPECT_EQ(*h->field(FormField::Password).content, "");
  EXPECT_EQ(*h->field(FormField::Username).content, "  ada ");
  EXPECT_TRUE(h->root_focused());
  EXPECT_EQ(r->locked([](Recorder& s) { return s.checks.size(); }), 1u);
}

// Covers two rounds on one card: a submit with the recovery code missing, which is answered
// locally and sends nothing, then a complete one which the server refuses.
TEST(Submit, EnterInAFieldSubmitsAndMissingInputIsReported) {
  auto r = std::make_shared<Recorder>();
  r->account_reply = account_outcome::Failed{"Wrong password."};
  auto h = open_on_card(r);
  ASSERT_TRUE(h);
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.set_form_mode(FormMode::Recover, w, cx); });
  h->type(FormField::Username, "ada");
  h->type(FormField::Password, "new");
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { w.focus(l.username.read(cx.app()).focus_handle); });
  const auto generation = h->state().generation;
  h->key("enter");
  EXPECT_EQ(door(*h), (screen::Door{"Enter your username, recovery code and a new password.", false, FormMode::Recover}));
  EXPECT_EQ(h->focused_field(), FormField::Username);  // the focus stays
  EXPECT_EQ(*h->field(FormField::Password).content, "new");
  EXPECT_EQ(r->locked([](Recorder& s) { return s.account_requests.size(); }), 0u);

  h->type(FormField::RecoveryCode, " c0de ");
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.submit(w, cx);
    EXPECT_EQ(l.screen, (Screen{screen::Door{std::nullopt, true, FormMode::Recover}}));  // the message is gone
  });
  // `submit` has cleared the earlier message, so one appearing now must come from the reply.
  // Calling `door` in the wait is possible because a failed request stays on the card.
  ASSERT_TRUE(h->pump_until([&] { return door(*h).error.has_value(); }));
  EXPECT_EQ(door(*h), (screen::Door{"Wrong password.", false, FormMode::Recover}));
  EXPECT_EQ(h->state().generation, generation);
  EXPECT_TRUE(h->field(FormField::Password).error);
  const auto requests = r->locked([](Recorder& s) { return s.account_requests; });
  ASSERT_EQ(requests.size(), 1u);
  // The recovery code is trimmed like the username: ` c0de ` is sent as `c0de`.
  EXPECT_EQ(requests[0].first, (FormInput{"ada", "new", "c0de"}));
  EXPECT_EQ(requests[0].second, FormMode::Recover);
}

struct TabCase {
  const char* name;
  FormMode mode;
  std::vector<FormField> order;  // after each Tab, starting with nothing focused
};

class TabOrder : public testing::TestWithParam<TabCase> {};

TEST_P(TabOrder, TabWalksTheModesFieldsAndWraps) {
  const auto& c = GetParam();
  auto h = open_on_card(std::make_shared<Recorder>());
  ASSERT_TRUE(h);
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.set_form_mode(c.mode, w, cx);
    std::get<screen::Door>(l.screen).busy = true;  // Tab works while busy
  });
  std::vector<FormField> seen;
  // The first Tab starts with the focus on the card's root (no field focused).
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx&) { w.focus(l.focus); });
  // The first step calls `next_field` directly and the others press the key, which is why the loop
  // below starts at 1. For three expected entries that makes one call and two key presses.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.next_field(w, cx); });
  seen.push_back(*h->focused_field());
  for (std::size_t i = 1; i < c.order.size(); ++i) {
    h->key("tab");
    ASSERT_TRUE(h->focused_field());
    seen.push_back(*h->focused_field());
  }
  EXPECT_EQ(seen, c.order);
}

// Each list ends with the field it began with, which proves the wrap. Recovery visits the code
// before the password, and the other modes skip the code field.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabOrder,
    testing::Values(TabCase{"sign_in", FormMode::SignIn, {FormField::Username, FormField::Password, FormField::Username}},
                    TabCase{"create", FormMode::CreateAccount, {FormField::Username, FormField::Password, FormField::Username}},
                    TabCase{"recover",
                            FormMode::Recover,
                            {FormField::Username, FormField::RecoveryCode, FormField::Password, FormField::Username}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CardKeys, EnterAndTabDoNothingWithoutTheCard) {
  auto r = std::make_shared<Recorder>();
  auto h = open_on_card(r);
  ASSERT_TRUE(h);
  // Both fields are filled so that missing input cannot be the reason why no request is sent.
  h->type(FormField::Username, "ada");
  h->type(FormField::Password, "pw");
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx&) {
    l.screen = screen::RecoveryCode{"c", std::make_shared<const Session>(kAda)};
    w.focus(l.focus);
  });
  h->key("enter");
  h->key("tab");
  EXPECT_EQ(r->locked([](Recorder& s) { return s.account_requests.size(); }), 0u);
  EXPECT_TRUE(h->root_focused());
}

// --- the recovery-code screen and sign-out ---

TEST(RecoveryCode, IsShownOnceAndContinueSignsIn) {
  auto r = std::make_shared<Recorder>();
  r->account_reply = account_outcome::SignedIn{kAda, "RC-1234"};
  auto h = open_on_card(r);
  ASSERT_TRUE(h);
  // Called on the card on purpose: it must leave the screen alone, since no session is waiting
  // there.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.continue_from_recovery_code(w, cx); });
  EXPECT_TRUE(std::holds_alternative<screen::Door>(h->state().screen));  // nothing to continue from
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.set_form_mode(FormMode::CreateAccount, w, cx); });
  h->type(FormField::Username, "ada");
  h->type(FormField::Password, "a long enough password");
  const auto generation = h->state().generation;
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.submit(w, cx); });
  ASSERT_TRUE(h->pump_until([&] { return std::holds_alternative<screen::RecoveryCode>(h->state().screen); }));
  h->settle();
  // This reference points into the current screen and is used just until the next
  // `continue_from_recovery_code`, which replaces that screen.
  const auto& waiting = std::get<screen::RecoveryCode>(h->state().screen);
  EXPECT_EQ(waiting.code, "RC-1234");
  EXPECT_EQ(*waiting.session, kAda);
  EXPECT_EQ(h->state().generation, generation + 1);
  EXPECT_EQ(*h->field(FormField::Password).content, "");
  EXPECT_TRUE(h->root_focused());
  EXPECT_EQ(r->locked([](Recorder& s) { return s.checks.size(); }), 0u);  // not before CONTINUE

  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.continue_from_recovery_code(w, cx); });
  const auto& main = std::get<screen::Main>(h->state().screen);
  EXPECT_EQ(*main.session, kAda);
  // The sign-in takes two transitions here, one to the code and one to the main screen, so the
  // generation rises by 2 in all.
  EXPECT_EQ(h->state().generation, generation + 2);
  h->settle();
  EXPECT_EQ(r->locked([](Recorder& s) { return s.checks.size(); }), 1u);
}

TEST(SignOut, ShowsTheCardAtOnceAndSendsTheRequestBehindIt) {
  auto r = std::make_shared<Recorder>();
  r->startup = startup_outcome::SignedIn{kAda};
  auto h = open_on_card(r);
  ASSERT_TRUE(h);
  h->settle();
  vorn_update::Manifest installed;
  installed.version = "1.0";
  // Fills the state by hand to tell what sign-out drops from what it keeps: the list of editions
  // and the open menu go, the chosen edition and the installed manifest stay.
  h->with([&](Launcher& l, kit::Window&, Launcher::Cx&) {
    l.editions = {{"base", "Vorn", true}};
    l.edition = "base";
    l.installed = installed;
    l.account_menu_open = true;
  });
  const auto generation = h->state().generation;
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.sign_out(w, cx); });
  EXPECT_EQ(door(*h), (screen::Door{std::nullopt, false, FormMode::SignIn}));
  EXPECT_EQ(h->state().generation, generation + 1);
  EXPECT_FALSE(h->state().account_menu_open);
  EXPECT_TRUE(h->state().editions.empty());
  EXPECT_EQ(h->state().edition, "base");
  EXPECT_EQ(h->state().installed, installed);
  // The card is already up at this point while the request may still be on its way, so its arrival
  // is waited for.
  ASSERT_TRUE(h->pump_until([&] { return r->locked([](Recorder& s) { return s.sign_outs.size(); }) == 1; }));
  EXPECT_EQ(*r->locked([](Recorder& s) { return s.sign_outs[0]; }), kAda);

  // From the card there is nothing to sign out of.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.sign_out(w, cx); });
  h->settle();
  EXPECT_EQ(r->locked([](Recorder& s) { return s.sign_outs.size(); }), 1u);
}

// --- the update check on every screen ---

TEST(UpdateCheck, AResultAfterSignOutUpdatesTheListButNotTheCard) {
  vorn_test::TempFolder dir;
  auto r = std::make_shared<Recorder>();
  vorn_update::Manifest release;
  release.version = "2.0";
  r->check_reply = UpdateCheck{std::vector<Listed>{{"base", "Vorn", true}}, "base", std::nullopt,
                               release_lookup::Found{release}};
  auto h = open_on_card(r, dir.path());
  ASSERT_TRUE(h);
  // Both calls are made in one go so that the check started by `signed_in` reports back when the
  // card is showing again.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.signed_in(kAda, w, cx);  // starts a check
    l.sign_out(w, cx);         // before its result is back
  });
  // Sign-out leaves the list empty, so a filled list means that the late result has been applied.
  ASSERT_TRUE(h->pump_until([&] { return !h->state().editions.empty(); }));
  EXPECT_EQ(h->state().edition, "base");
  EXPECT_EQ(door(*h), (screen::Door{std::nullopt, false, FormMode::SignIn}));
  std::ifstream in(dir.path() / "edition.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "base");
}

TEST(UpdateCheck, ResultSetsThePanelAndEditionFileOnlyWhenOffered) {
  vorn_test::TempFolder dir;
  auto r = std::make_shared<Recorder>();
  r->startup = startup_outcome::SignedIn{kAda};
  // The edition is listed but has no release on offer. The panel then turns to `NotOut` and the
  // edition is taken into the state, yet `edition.txt` is not written.
  r->check_reply = UpdateCheck{std::vector<Listed>{{"base", "Vorn", false}}, "base", std::nullopt,
                               release_lookup::NotOffered{}};
  auto h = open_on_card(r, dir.path());
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->pump_until([&] {
    return std::holds_alternative<game_state::NotOut>(std::get<screen::Main>(h->state().screen).game);
  }));
  EXPECT_EQ(h->state().edition, "base");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "edition.txt"));

  // A failure keeps the old list; a running job keeps its panel.
  auto working = game_state::Working{"INSTALLING", 10, std::make_shared<std::atomic<std::uint64_t>>(0), {}};
  // Passes a failed result in directly while a job is running. The missing list leaves the old
  // single entry, and the `Working` panel must survive the result.
  h->with([&](Launcher& l, kit::Window&, Launcher::Cx& cx) {
    std::get<screen::Main>(l.screen).game = working;
    l.finish_update_check(UpdateCheck{std::nullopt, "base", std::nullopt, release_lookup::Failed{vorn_launcher::api::ApiError::message("No.")}}, cx);
  });
  EXPECT_EQ(h->state().editions.size(), 1u);
  EXPECT_EQ(std::get<screen::Main>(h->state().screen).game, GameState{working});
  EXPECT_EQ(read_remembered_edition(dir.path()), "base");  // a failed lookup still names the edition
}

struct ActivationCase {
  const char* name;
  GameState game;
  bool active;
  bool checks;
};

class Activation : public testing::TestWithParam<ActivationCase> {};

// The opposite activation is pushed first, so the second push is a real change. The screen is set
// between the two: the first push meets the card, which starts no check, and the count belongs to
// the second push.
TEST_P(Activation, RechecksOnlyWhenSettledAndActive) {
  const auto& c = GetParam();
  auto r = std::make_shared<Recorder>();
  auto h = open_on_card(r);
  ASSERT_TRUE(h);
  h->push_activation(!c.active);
  h->with([&](Launcher& l, kit::Window&, Launcher::Cx&) {
    l.screen = screen::Main{std::make_shared<const Session>(kAda), c.game};
  });
  h->push_activation(c.active);
  EXPECT_EQ(r->locked([](Recorder& s) { return s.checks.size(); }), c.checks ? 1u : 0u);
}

// An empty manifest is enough, since the test needs the panel to be in the offer state and does
// not look at the release.
const SharedManifest kOffered = std::make_shared<const vorn_update::Manifest>();

// The four settled panels check again on activation. `Checking` and `Working` do not, as something
// is already under way, and the last case shows that losing activation starts nothing even on a
// settled panel.
INSTANTIATE_TEST_SUITE_P(
    Cases, Activation,
    testing::Values(ActivationCase{"ready", game_state::Ready{}, true, true},
                    ActivationCase{"not_out", game_state::NotOut{}, true, true},
                    ActivationCase{"offer", game_state::Offer{kOffered}, true, true},
                    ActivationCase{"failed", game_state::Failed{"x"}, true, true},
                    ActivationCase{"checking", game_state::Checking{}, true, false},
                    ActivationCase{"working", game_state::Working{"W", 1, nullptr, {}}, true, false},
                    ActivationCase{"deactivated", game_state::Ready{}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Activation, TheCardStartsNoCheck) {
  auto r = std::make_shared<Recorder>();
  auto h = open_on_card(r);
  ASSERT_TRUE(h);
  // Deactivates first so that the next push is a change, which rules out a count of 0 merely
  // because nothing had changed.
  h->push_activation(false);
  h->push_activation(true);
  EXPECT_EQ(r->locked([](Recorder& s) { return s.checks.size(); }), 0u);
}

}  // namespace
}  // namespace launcher_test
