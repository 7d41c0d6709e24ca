// A launcher world with a signed-in, remembered account and a game edition on the studio server:
// releases made from files in temporary folders, the launcher's window driven by real clicks, and
// the install folder compared with the release byte for byte.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "launcher/game_jobs.hpp"
#include "launcher/jobs.hpp"
#include "platform/platform.hpp"
#include "launcher_world.hpp"
#include "client/signed_fetch.hpp"
#include "support/xdotool.hpp"
#include "vorn_update/apply.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/plan.hpp"

namespace launcher_test {

namespace L = vorn_launcher::launcher;

// One file of a release: its bytes and whether it is executable.
struct GameFile {
  std::string bytes;
  bool executable = false;
};
using GameFiles = std::map<std::string, GameFile>;

// Bytes that no other seed gives, so that every file has chunks of its own.
inline std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = char(gen() & 0xff);
  return s;
}

// The game that PLAY starts: it writes where it runs, how many arguments it got and its token.
inline const char* kRecordingGame =
    "#!/bin/sh\nprintf '%s|%s|%s' \"$(pwd)\" \"$#\" \"$VORN_DEVICE_TOKEN\" > \"$VORN_TEST_RECORD\"\n";

// Positions in the 960 x 600 window: the panel's action row is 60 high at bottom 32, right 32.
constexpr int kActX = 724, kActY = 538;
constexpr int kMenuKeyX = 898, kMenuKeyY = 538;
constexpr int kMenuX = 818;
// The menu opens upwards from the row; its last row's middle is 28 above the menu's bottom.
inline int menu_row_y(int index, int rows) { return 508 - 8 - 4 - 20 - 40 * (rows - 1 - index); }

class GameWorld {
 public:
  GameWorld() {
    w.use_as_client();
    name = w.fresh_name();
    auto made = L::send_account_request({name, "correct horse battery staple", ""}, L::FormMode::CreateAccount);
    auto* ok = std::get_if<L::account_outcome::SignedIn>(&made);
    if (!ok) {
      ADD_FAILURE() << "no account";
      return;
    }
    session = ok->session;
    if (!fs::exists(w.vorn() / "account.json")) ADD_FAILURE() << "no Secret Service: the device was not remembered";
  }

  LauncherWorld w;
  std::string name;
  L::Session session;

  fs::path folder() const { return w.vorn() / "game" / "main"; }
  // Each launcher process of the world (its seat: 0, 1) reports to files of its own.
  fs::path game_file(int seat = 0) const {
    return w.temp.path() / (seat == 0 ? std::string("game.txt") : "game-" + std::to_string(seat) + ".txt");
  }
  fs::path screen_file(int seat) const {
    return seat == 0 ? w.screen_file() : w.temp.path() / ("screen-" + std::to_string(seat) + ".txt");
  }
  fs::path release_dir(std::uint64_t sequence) const { return w.temp.path() / ("game-" + std::to_string(sequence)); }

  // Publishes the files as release `sequence` of edition main, run file "run.sh".
  void publish(std::uint64_t sequence, const GameFiles& files, const std::string& edition = "main") {
    const fs::path dir = release_dir(sequence);
    fs::remove_all(dir);
    for (const auto& [path, file] : files) {
      fs::create_directories((dir / path).parent_path());
      write_text(dir / path, file.bytes);
      fs::permissions(dir / path, file.executable ? fs::perms(0755) : fs::perms(0644));
    }
    const auto run = w.server.publish(dir, "game/" + edition, "1." + std::to_string(sequence), sequence, "run.sh");
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // The release as the server hands it out.
  vorn_update::Manifest release(const std::string& edition = "main") const {
    auto m = vorn_launcher::fetch_signed_manifest(
        vorn_update::Product::game(*vorn_update::Edition::parse(edition)), session.session_token, std::nullopt);
    EXPECT_TRUE(m.has_value());
    return m ? *m : vorn_update::Manifest{};
  }

  std::unique_ptr<Child> start(std::map<std::string, std::string> extra = {}, int seat = 0) {
    extra["VORN_TEST_GAME_FILE"] = game_file(seat).string();
    extra["VORN_TEST_SCREEN_FILE"] = screen_file(seat).string();
    extra["PATH"] = w.bin().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    auto child = w.start(std::move(extra));
    seats_[seat] = Seat{child->pid(), std::nullopt};
    return child;
  }

  // Waits for a game panel text that starts with `prefix`; gives it.
  std::string wait_game(std::string_view prefix, std::chrono::milliseconds limit = 30s, int seat = 0) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string now;
    while (std::chrono::steady_clock::now() < end) {
      now = read_text(game_file(seat));
      if (now.starts_with(prefix)) return now;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the panel never showed \"" << prefix << "\"; last \"" << now << "\"\n"
                  << read_text(w.output_file());
    return now;
  }

  // A click on PLAY: the window is gone right after it.
  void click_play(int seat = 0) {
    const std::optional<std::string>& wid = window(seat);
    ASSERT_TRUE(wid.has_value());
    ASSERT_TRUE(kit_test::xdotool("windowraise " + *wid));
    kit_test::xdotool("mousemove --window " + *wid + " --sync " + std::to_string(kActX) + " " + std::to_string(kActY) +
                      " sleep 0.15 click 1");
  }
  // `focus` off: the click reaches the window without making it the active one, so it starts no
  // update check of its own (there is no window manager to focus it on a click).
  void click(int x, int y, int seat = 0, bool focus = true) {
    const std::optional<std::string>& wid = window(seat);
    ASSERT_TRUE(wid.has_value());
    // Without a window manager the launchers' windows lie on top of each other.
    ASSERT_TRUE(kit_test::xdotool("windowraise " + *wid));
    if (focus) {
      ASSERT_TRUE(kit_test::xdotool("windowfocus --sync " + *wid));
    }
    ASSERT_TRUE(kit_test::xdotool("mousemove --window " + *wid + " --sync " + std::to_string(x) + " " +
                                  std::to_string(y) + " sleep 0.15 click 1 sleep 0.05 mousemove --window " + *wid +
                                  " 480 300"));
    std::this_thread::sleep_for(150ms);
  }
  // Makes the seat's window the active one, as a user switching to it does.
  void focus(int seat) {
    const std::optional<std::string>& wid = window(seat);
    ASSERT_TRUE(wid.has_value());
    ASSERT_TRUE(kit_test::xdotool("windowraise " + *wid));
    bool focused = false;
    for (int i = 0; i < 50 && !focused; ++i) {
      focused = kit_test::xdotool("windowfocus --sync " + *wid);
      if (!focused) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(focused);
  }
  // The window as it is on the screen now, kept as a PNG under the build folder.
  fs::path shot(const std::string& name, int seat = 0) {
    const fs::path file = fs::path(VORN_SHOTS_DIR) / ("game-e2e-" + name + ".png");
    fs::create_directories(file.parent_path());
    if (const auto& wid = seats_[seat].wid)
      std::system(("import -window " + *wid + " " + file.string() + " 2>/dev/null").c_str());
    return file;
  }
  // Opens the game menu and picks row `index` of `rows`.
  void menu(int index, int rows, int seat = 0) {
    click(kMenuKeyX, kMenuKeyY, seat);
    std::this_thread::sleep_for(200ms);
    click(kMenuX, menu_row_y(index, rows), seat);
  }

  std::size_t chunk_requests() const { return w.requests_to("/api/releases/game/main/chunks/"); }

  // Chunks a job must download to go from `installed` to `next`.
  static std::size_t chunks_to_fetch(const std::optional<vorn_update::Manifest>& installed,
                                     const vorn_update::Manifest& next, bool repair) {
    const auto plan = vorn_update::plan_update(installed, next.files, repair);
    return std::size_t(std::count_if(plan.needed.begin(), plan.needed.end(),
                                     [](const auto& n) { return !n.second.source; }));
  }

  // Every file under `root`: relative path, then a digest of its bytes, its size and mode bits.
  using Tree = std::map<std::string, std::string>;
  static std::string entry(const std::string& bytes, unsigned mode) {
    const auto digest =
        vorn_update::blake3(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    char text[48];
    std::snprintf(text, sizeof text, " %zu bytes, mode %o", bytes.size(), mode);
    return vorn_update::hash_text(digest) + text;
  }
  static Tree tree(const fs::path& root) {
    Tree t;
    if (!fs::exists(root)) return t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      t[fs::relative(e.path(), root).generic_string()] = entry(read_text(e.path()), unsigned(st.st_mode & 07777));
    }
    return t;
  }
  static Tree expected_tree(const GameFiles& files) {
    Tree t;
    for (const auto& [path, f] : files) t[path] = entry(f.bytes, f.executable ? 0755u : 0644u);
    return t;
  }
  // The names in the "game" folder: the install folder and its manifest, nothing else.
  std::set<std::string> beside() const {
    std::set<std::string> names;
    if (!fs::exists(folder().parent_path())) return names;
    for (const auto& e : fs::directory_iterator(folder().parent_path())) names.insert(e.path().filename().string());
    return names;
  }

 private:
  struct Seat {
    pid_t pid = -1;
    std::optional<std::string> wid;
  };
  // The shown window of the seat's launcher process, found by its _NET_WM_PID.
  const std::optional<std::string>& window(int seat) {
    Seat& s = seats_[seat];
    for (int i = 0; i < 200 && !s.wid; ++i) {
      std::string out = kit_test::shell_output("xdotool search --all --onlyvisible --pid " + std::to_string(s.pid) +
                                               " --name '^Vorn$' 2>/dev/null | head -1");
      if (!out.empty()) s.wid = out;
      else std::this_thread::sleep_for(20ms);
    }
    return s.wid;
  }

  std::array<Seat, 2> seats_;
};

inline GameFiles release_one() {
  return {{"run.sh", {kRecordingGame, true}},
          {"data/world.pak", {noise(300000, 1), false}},
          {"data/sound.pak", {noise(200000, 2), false}},
          {"old/notes.txt", {"left behind by the next release\n", false}}};
}

// release_one with world.pak changed, notes.txt gone and a new file.
inline GameFiles release_two() {
  return {{"run.sh", {kRecordingGame, true}},
          {"data/world.pak", {noise(300000, 11), false}},
          {"data/sound.pak", {noise(200000, 2), false}},
          {"data/extra.pak", {noise(90000, 3), false}},
          {"tools/helper", {"#!/bin/sh\nexit 0\n", true}}};
}

}  // namespace launcher_test
