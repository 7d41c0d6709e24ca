// The root view of the main window and the owner of everything the screens show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drift/drift.hpp"
#include "field/field.hpp"
#include "kit/action.hpp"
#include "kit/entity.hpp"
#include "kit/focus.hpp"
#include "kit/subscription.hpp"
#include "launcher/editions.hpp"
#include "launcher/form.hpp"
#include "launcher/game_jobs.hpp"
#include "launcher/outcomes.hpp"
#include "launcher/state.hpp"

namespace kit {
class AnyElement;
class Window;
}  // namespace kit

namespace vorn_launcher::app {
KIT_ACTION(Quit, "app::Quit");
}  // namespace vorn_launcher::app

namespace vorn_launcher::launcher {

KIT_ACTION(Submit, "launcher::Submit");
KIT_ACTION(NextField, "launcher::NextField");

// The blocking work the launcher starts; each runs off the UI thread and hands back one value.
struct Jobs {
  std::function<StartupOutcome()> startup_check;
  std::function<AccountOutcome(FormInput, FormMode)> send_account_request;
  std::function<UpdateCheck(std::optional<std::string>, SharedSession)> fetch_editions;
  std::function<void(SharedSession)> send_sign_out;
  std::function<JobResult(std::string, SharedManifest, SharedSession, ProgressCounter, bool)> apply_game = apply_job;
};

class Launcher {
 public:
  using Cx = kit::Context<Launcher>;
  using FieldEntity = kit::Entity<field::Field>;

  // `vorn_folder`: where edition.txt lives; none when the computer has no data folder.
  static kit::Entity<Launcher> make(kit::Window& window, kit::App& app, Jobs jobs,
                                    std::optional<std::filesystem::path> vorn_folder);
  Launcher(kit::Window& window, Cx& cx, Jobs jobs, std::optional<std::filesystem::path> vorn_folder);

  // --- the record ---
  Screen screen = screen::SelfCheck{};
  FieldEntity username;
  FieldEntity password;
  FieldEntity recovery_code;
  std::vector<Listed> editions;
  std::optional<std::string> edition;
  std::optional<vorn_update::Manifest> installed;
  kit::FocusHandle focus;
  kit::Entity<drift::Drift> drift;
  std::uint64_t generation = 0;
  bool account_menu_open = false;
  bool game_menu_open = false;

  // --- screen transitions ---
  void set_form_mode(FormMode mode, kit::Window& window, Cx& cx);
  void signed_in(Session session, kit::Window& window, Cx& cx);
  void account_request_failed(FailureText error, kit::Window& window, Cx& cx);
  void recheck_on_activation(kit::Window& window, Cx& cx);

  // --- the sign-in card ---
  void submit(kit::Window& window, Cx& cx);
  std::vector<FieldEntity> focus_order(FormMode mode) const;
  void next_field(kit::Window& window, Cx& cx);
  // The card's links; while a request runs they leave the card as it is, so that at most one
  // account request is ever in flight.
  void show_sign_in_form(kit::Window& window, Cx& cx);
  void show_create_account_form(kit::Window& window, Cx& cx);
  void show_recover_form(kit::Window& window, Cx& cx);

  // --- results and account handlers ---
  void finish_startup_check(StartupOutcome outcome, kit::Window& window, Cx& cx);
  void finish_account_request(AccountOutcome outcome, kit::Window& window, Cx& cx);
  void continue_from_recovery_code(kit::Window& window, Cx& cx);
  void sign_out(kit::Window& window, Cx& cx);
  void toggle_account_menu(Cx& cx);
  void close_account_menu(Cx& cx);

  // --- the update check ---
  void check_for_updates(kit::Window& window, Cx& cx);
  void finish_update_check(UpdateCheck result, Cx& cx);

  // --- the game jobs and the game panel's handlers ---
  using MenuAction = void (Launcher::*)(kit::Window&, Cx&);
  void start_job(SharedManifest release, bool repair, kit::Window& window, Cx& cx);
  void finish_job(const std::string& job_edition, const ProgressCounter& counter, JobResult result, kit::Window& window,
                  Cx& cx);
  void repair_game(kit::Window& window, Cx& cx);
  void primary_action(kit::Window& window, Cx& cx);
  void play_game(kit::Window& window, Cx& cx);
  void menu_check_for_updates(kit::Window& window, Cx& cx);
  void open_game_folder(kit::Window& window, Cx& cx);
  void toggle_game_menu(Cx& cx);
  void close_game_menu(Cx& cx);
  void run_game_menu_item(MenuAction action, kit::Window& window, Cx& cx);
  // The panel of the job that works on the edition's folder now, if one does.
  const game_state::Working* running_job(const std::string& name) const;

  kit::AnyElement render(kit::Window& window, Cx& cx);

  const FieldEntity& field_entity(FormField f) const;
  const std::optional<std::filesystem::path>& vorn_folder() const { return vorn_folder_; }

 private:
  void screen_changed(Cx& cx);
  void focus_field(FormField f, kit::Window& window);
  void show_form_unless_busy(FormMode mode, kit::Window& window, Cx& cx);

  Jobs jobs_;
  // Jobs outlive a sign-out: one entry per edition whose folder a job works on.
  std::map<std::string, game_state::Working, std::less<>> running_jobs_;
  std::optional<std::filesystem::path> vorn_folder_;
  kit::Subscription activation_;
};

// The version the game panel keeps showing while it checks.
std::optional<std::string> checking_version(const GameState& game,
                                            const std::optional<vorn_update::Manifest>& installed);

// The game panel's state after an update check, from its release and the installed manifest.
GameState game_state_after_check(const ReleaseLookup& release,
                                 const std::optional<vorn_update::Manifest>& installed);

}  // namespace vorn_launcher::launcher
