// The launcher in a real kit window, started by the real launch step, with its background work
// replaced by recorded jobs whose results the test sets, so that every transition can be driven.
#pragma once

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/app.hpp"
#include "kit/keystroke.hpp"
#include "kit/text_system.hpp"
#include "kit/window.hpp"
#include "launcher/launcher.hpp"
#include "launcher/start_app.hpp"

namespace launcher_test {

using namespace vorn_launcher::launcher;

// What the jobs were asked and what they answer. Jobs run on worker threads.
struct Recorder {
  std::mutex mutex;
  StartupOutcome startup = startup_outcome::ShowForm{};
  AccountOutcome account_reply = account_outcome::Failed{};
  UpdateCheck check_reply{std::nullopt, std::nullopt, std::nullopt, release_lookup::NotOffered{}};
  std::vector<std::pair<FormInput, FormMode>> account_requests;
  std::vector<std::optional<std::string>> checks;  // the edition each check started with
  std::vector<SharedSession> sign_outs;
  // Set before a game job starts; without it the real job runs. Called outside the lock.
  std::function<JobResult(std::string, SharedManifest, SharedSession, ProgressCounter, bool)> apply_game;

  template <class F>
  auto locked(F fn) {
    std::lock_guard lock(mutex);
    return fn(*this);
  }
};

inline Jobs recorded_jobs(std::shared_ptr<Recorder> r) {
  Jobs j;
  j.startup_check = [r] { return r->locked([](Recorder& s) { return s.startup; }); };
  j.send_account_request = [r](FormInput input, FormMode mode) {
    return r->locked([&](Recorder& s) {
      s.account_requests.emplace_back(std::move(input), mode);
      return s.account_reply;
    });
  };
  j.fetch_editions = [r](std::optional<std::string> edition, SharedSession) {
    return r->locked([&](Recorder& s) {
      s.checks.push_back(std::move(edition));
      return s.check_reply;
    });
  };
  j.send_sign_out = [r](SharedSession session) { r->locked([&](Recorder& s) { s.sign_outs.push_back(session); }); };
  j.apply_game = [r](std::string edition, SharedManifest release, SharedSession session, ProgressCounter done,
                     bool repair) {
    auto job = r->locked([](Recorder& s) { return s.apply_game; });
    if (!job) return apply_job(std::move(edition), std::move(release), std::move(session), std::move(done), repair);
    return job(std::move(edition), std::move(release), std::move(session), std::move(done), repair);
  };
  return j;
}

class LauncherHarness {
 public:
  static std::unique_ptr<LauncherHarness> open(std::shared_ptr<Recorder> recorder,
                                               std::optional<std::filesystem::path> vorn_folder) {
    auto h = std::unique_ptr<LauncherHarness>(new LauncherHarness());
    h->recorder_ = recorder;
    kit::AppOptions opts;
    opts.text_system = std::make_shared<kit::TextSystem>();
    opts.background_threads = 2;
    auto app = kit::App::create(std::move(opts));
    if (!app) return nullptr;
    h->app_ = std::move(*app);
    vorn_launcher::LaunchParts parts{std::nullopt, recorded_jobs(recorder), std::move(vorn_folder)};
    h->launcher_ = vorn_launcher::start_app(*h->app_, std::move(parts));
    h->window_ = static_cast<kit::Window*>(h->app_->windows().front().get());
    return h;
  }

  kit::App& app() { return *app_; }
  kit::Window& window() { return *window_; }
  Recorder& recorder() { return *recorder_; }
  const Launcher& state() const { return launcher_->read(*app_); }

  // fn(Launcher&, Window&, Cx&) as an update of the launcher.
  template <class F>
  decltype(auto) with(F fn) {
    return launcher_->update(*app_, [&](Launcher& l, Launcher::Cx& cx) -> decltype(auto) { return fn(l, *window_, cx); });
  }

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      app_->run_turn();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // A few turns: background results in flight come back and a frame is drawn.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      app_->run_turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  // Also waits for the window's focus, which comes a moment after the window appeared with its
  // first frame, so that this activation does not land in the middle of a test. Generous: under
  // Wine on a loaded machine the focus can take seconds.
  bool left_self_check() {
    if (!pump_until([&] { return !std::holds_alternative<screen::SelfCheck>(state().screen); }, std::chrono::seconds(30)))
      return false;
    // Under Wine with no window manager the raise on show now and then gives no focus: raised
    // again until it does.
    for (int i = 0; i < 10; ++i) {
      if (pump_until([&] { return window_->is_active(); }, std::chrono::seconds(3))) return true;
      SDL_RaiseWindow(SDL_GetWindowFromID(window_->sdl_window_id()));
    }
    return false;
  }

  void key(std::string_view keystroke) {
    window_->draw();  // the focus path of the current state
    window_->dispatch_keystroke(*kit::Keystroke::parse(keystroke));
    settle();
  }
  void push_activation(bool active) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window_->sdl_window_id();
    e.window.event = active ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    settle();
  }

  const vorn_launcher::field::Field& field(FormField f) const { return state().field_entity(f).read(*app_); }
  void type(FormField f, std::string_view text) {
    state().field_entity(f).update(*app_, [&](vorn_launcher::field::Field& field, vorn_launcher::field::Field::Cx& cx) {
      field.replace_text_in_range(std::nullopt, text, cx);
    });
  }
  // Which field holds the focus; none when none does.
  std::optional<FormField> focused_field() const {
    for (FormField f : {FormField::Username, FormField::Password, FormField::RecoveryCode}) {
      if (window_->is_focused(field(f).focus_handle)) return f;
    }
    return std::nullopt;
  }
  // The parts that move with the clock, held for the next frame: the drift at time `t`, every
  // field's caret shown. A shot taken right after shows the same screen alike in every run and
  // on every system.
  void hold_clock_for_shot(float t) {
    state().drift.update(*app_, [&](vorn_launcher::drift::Drift& d, vorn_launcher::drift::Drift::Cx& cx) {
      d.t = t;
      cx.notify();
    });
    for (FormField f : {FormField::Username, FormField::Password, FormField::RecoveryCode}) {
      state().field_entity(f).update(*app_, [](vorn_launcher::field::Field& field, vorn_launcher::field::Field::Cx& cx) {
        field.caret_visible = true;
        cx.notify();
      });
    }
  }
  bool root_focused() const { return window_->is_focused(state().focus); }

 private:
  LauncherHarness() = default;
  std::shared_ptr<Recorder> recorder_;
  std::unique_ptr<kit::App> app_;
  std::optional<kit::Entity<Launcher>> launcher_;
  kit::Window* window_ = nullptr;
};

}  // namespace launcher_test
