// The Windows program end to end under Wine: the Windows test launcher (VORN_WINDOWS_E2E_LAUNCHER)
// started with VORN_WINE against the real studio server of this process, driven through its
// window with xdotool, and checked on the host's side: the install folder byte for byte, the
// installed manifest, the game's record, the account file. Run by the Windows build's CTest on an
// X server of its own (tests/support/with-display), in the Wine prefix named by
// VORN_E2E_WINEPREFIX (made when it is missing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {
std::string windows_program(const char* variable) {
  const char* v = std::getenv(variable);
  return v ? v : "";
}
}  // namespace

// The world's copy of "the launcher" and "the recorder" are the Windows programs.
#define VORN_TEST_LAUNCHER_PATH windows_program("VORN_WINDOWS_E2E_LAUNCHER")
#define VORN_TEST_RECORDER_PATH windows_program("VORN_WINDOWS_E2E_GAME")

#include "client/api_client.hpp"
#include "game_world.hpp"

namespace launcher_test {
namespace {

using kit_test::xdotool;

constexpr const char* kPassword = "correct horse battery staple";

// A host path as the Windows program sees it: the host's root is drive Z.
std::string windows_path(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// One Windows launcher process under Wine and its window on this test's X server.
class WineLauncher {
 public:
  WineLauncher(LauncherWorld& w, const fs::path& program) {
    fs::remove(w.screen_file());
    fs::remove(game_file(w));
    const std::map<std::string, std::string> env = {
        {"LOCALAPPDATA", windows_path(w.data())},
        {"VORN_TEST_LOCALAPPDATA", windows_path(w.data())},
        {"VORN_TEST_API_BASE", "https://localhost:" + std::to_string(w.server.port())},
        {"VORN_TEST_ROOTS_FILE", windows_path(w.server.ca_pem_path())},
        {"VORN_TEST_KEYS_FILE", windows_path(w.keys_file())},
        {"VORN_TEST_SCREEN_FILE", windows_path(w.screen_file())},
        {"VORN_TEST_GAME_FILE", windows_path(game_file(w))},
        {"VORN_TEST_RECORD", windows_path(w.record_file())},
        {"WINEDEBUG", "-all"}};
    child = std::make_unique<Child>(windows_program("VORN_WINE"), env, w.output_file(),
                                    std::vector<std::string>{program.string()});
    EXPECT_TRUE(child->started());
  }

  static fs::path game_file(const LauncherWorld& w) { return w.temp.path() / "game.txt"; }

  // The shown window titled "Vorn" (Wine makes the X window only once it is shown), focused.
  bool open() {
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (!wid && std::chrono::steady_clock::now() < end) {
      const std::string out = kit_test::shell_output("xdotool search --onlyvisible --name '^Vorn$' 2>/dev/null | head -1");
      if (!out.empty()) wid = out;
      else std::this_thread::sleep_for(50ms);
    }
    if (!wid) return false;
    focus();
    std::this_thread::sleep_for(800ms);  // the card's entrance
    return true;
  }
  void focus() {
    for (int i = 0; i < 50; ++i) {
      if (xdotool("windowfocus --sync " + *wid)) return;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the window took no focus";
  }
  void click(int x, int y) {
    ASSERT_TRUE(wid.has_value());
    ASSERT_TRUE(xdotool("mousemove --window " + *wid + " --sync " + std::to_string(x) + " " + std::to_string(y) +
                        " sleep 0.2 click 1 sleep 0.1 mousemove --window " + *wid + " 480 300"));
    std::this_thread::sleep_for(200ms);
  }
  // Text goes to the input handler of the last frame drawn: give a focus change a few frames.
  void type(const std::string& text) {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(xdotool("type --delay 40 '" + text + "'"));
  }
  void key(const std::string& k) { ASSERT_TRUE(xdotool("key " + k)); }
  void shot(const std::string& name) {
    const fs::path file = fs::path(VORN_SHOTS_DIR) / ("wine-e2e-" + name + ".png");
    fs::create_directories(file.parent_path());
    if (wid) std::system(("import -window " + *wid + " " + file.string() + " 2>/dev/null").c_str());
  }

  std::unique_ptr<Child> child;
  std::optional<std::string> wid;
};

// Waits for a game panel text that starts with `prefix`; gives it.
std::string wait_game(const LauncherWorld& w, std::string_view prefix, std::chrono::milliseconds limit = 90s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string now;
  while (std::chrono::steady_clock::now() < end) {
    now = read_text(WineLauncher::game_file(w));
    if (now.starts_with(prefix)) return now;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the panel never showed \"" << prefix << "\"; last \"" << now << "\"\n" << read_text(w.output_file());
  return now;
}

// A release of a few files: the game (the recording program), one file larger than a chunk.
GameFiles windows_release() {
  return {{"vorn-game.exe", {read_text(windows_program("VORN_WINDOWS_E2E_GAME")), true}},
          {"data/world.pak", {noise(6 * 1024 * 1024 + 4321, 1), false}},
          {"data/sound.pak", {noise(200000, 2), false}},
          {"readme.txt", {"Vorn\r\n", false}}};
}

// Every file under `root`: relative path, then a digest of its bytes and its size. The mode
// bits are left out: Windows has none to install.
GameWorld::Tree bytes_tree(const fs::path& root) {
  GameWorld::Tree t;
  if (!fs::exists(root)) return t;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) t[fs::relative(e.path(), root).generic_string()] = GameWorld::entry(read_text(e.path()), 0);
  return t;
}
GameWorld::Tree bytes_tree(const GameFiles& files) {
  GameWorld::Tree t;
  for (const auto& [path, f] : files) t[path] = GameWorld::entry(f.bytes, 0);
  return t;
}

// The release for Windows as the server hands it out, verified with the world's keys.
std::optional<vorn_update::Manifest> windows_release_manifest(const std::string& session_token) {
  auto body = vorn_launcher::api::api_get("/api/releases/game/main/windows-x86_64", session_token);
  if (!body) return std::nullopt;
  auto envelope = vorn_update::parse_signed(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  if (!envelope) return std::nullopt;
  const auto keys = vorn_launcher::trusted_keys(vorn_launcher::client_settings()->trusted_keys);
  const vorn_update::ExpectedTarget expected{vorn_update::Product::game(*vorn_update::Edition::parse("main")),
                                             vorn_update::Platform::WindowsX86_64, std::nullopt};
  auto m = vorn_update::verify_signed(*envelope, keys, expected);
  if (!m) return std::nullopt;
  return *m;
}

class WineEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(windows_program("VORN_WINE").empty()) << "run by the Windows build's CTest";
    ASSERT_FALSE(windows_program("VORN_WINDOWS_E2E_LAUNCHER").empty());
    ASSERT_FALSE(windows_program("VORN_WINDOWS_CLIPBOARD_TEXT").empty());
    const std::string prefix = windows_program("VORN_E2E_WINEPREFIX");
    ASSERT_FALSE(prefix.empty()) << "a Wine prefix of these tests' own";
    // Every Wine program of the test runs in it, the launchers and the clipboard reader alike.
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);  // no prompts for Mono and Gecko
    if (!fs::exists(fs::path(prefix) / "system.reg")) {
      const auto made = vorn_test::run_tool({windows_program("VORN_WINE"), "wineboot", "-i"});
      vorn_test::run_tool({"/bin/sh", "-c", "wineserver -w"});
      ASSERT_TRUE(fs::exists(fs::path(prefix) / "system.reg")) << made.output;
    }
    w = std::make_unique<LauncherWorld>();
    fs::copy_file(windows_program("VORN_WINDOWS_E2E_LAUNCHER"), program());
    // The host side talks to the same server (for the expected release and the token's check);
    // its own data folder is another one.
    w->use_as_client();
    ::setenv("LOCALAPPDATA", (w->temp.path() / "host-data").c_str(), 1);
  }

  // The prefix's server ends with the test, and with it the desktop it showed on this display.
  void TearDown() override {
    w.reset();
    vorn_test::run_tool({"/bin/sh", "-c", "wineserver -k; true"});
  }

  fs::path program() const { return w->bin() / "vorn-launcher.exe"; }
  fs::path folder() const { return w->vorn() / "game" / "main"; }

  void publish(const GameFiles& files) {
    const fs::path dir = w->temp.path() / "game-1";
    for (const auto& [path, file] : files) {
      fs::create_directories((dir / path).parent_path());
      write_text(dir / path, file.bytes);
      fs::permissions(dir / path, file.executable ? fs::perms(0755) : fs::perms(0644));
    }
    const auto run = w->server.publish(dir, "game/main", "1.1", 1, "vorn-game.exe", "windows-x86_64");
    ASSERT_EQ(run.status, 0) << run.output;
  }

  std::unique_ptr<LauncherWorld> w;
};

TEST_F(WineEndToEnd, ANewAccountInstallsPlaysAndIsRememberedUntilSignOut) {
  const GameFiles files = windows_release();
  publish(files);
  const std::string name = w->fresh_name();
  std::string code;
  {
    WineLauncher l(*w, program());
    EXPECT_EQ(w->wait_for_screen("door", 120s), "door 0: ");
    ASSERT_TRUE(l.open());

    // A new account on the card; its recovery code is shown once, then CONTINUE.
    l.click(98, 472);  // "Create account"
    EXPECT_EQ(w->wait_for_screen("door 1", 30s), "door 1: ");
    l.type(name);
    l.key("Tab");
    l.type(kPassword);
    l.key("Return");
    EXPECT_EQ(w->wait_for_screen("recovery-code", 60s), "recovery-code");
    std::this_thread::sleep_for(800ms);
    l.shot("recovery-code");
    // COPY puts exactly the code on the clipboard. The prefix's clipboard is shared with the
    // other Windows tests running beside this one, so COPY is clicked again until it holds it.
    const std::regex code_text("[A-Z2-9]{4}(-[A-Z2-9]{4}){4}");
    std::string copied;
    for (int i = 0; i < 20 && !std::regex_match(copied, code_text); ++i) {
      l.click(122, 375);
      const auto read = vorn_test::run_tool({windows_program("VORN_WINE"), windows_program("VORN_WINDOWS_CLIPBOARD_TEXT")});
      copied = read.output;
    }
    ASSERT_TRUE(std::regex_match(copied, code_text)) << "the clipboard holds \"" << copied << "\"";
    code = copied;
    l.click(280, 375);  // CONTINUE
    EXPECT_EQ(w->wait_for_screen("main", 30s), "main: " + name);
    ASSERT_TRUE(fs::exists(w->vorn() / "account.json")) << "the device was remembered";

    // INSTALL: the folder holds the release byte for byte, and the installed manifest is the
    // server's release.
    EXPECT_EQ(wait_game(*w, "offer"), "offer 1.1|main|");
    std::this_thread::sleep_for(800ms);
    l.shot("offer");
    l.focus();
    l.click(kActX, kActY);
    EXPECT_EQ(wait_game(*w, "ready", 180s), "ready|main|1.1");
    l.shot("ready");
    EXPECT_EQ(bytes_tree(folder()), bytes_tree(files));
    const auto installed = vorn_update::load_installed_manifest(folder());
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->platform, vorn_update::Platform::WindowsX86_64);
    for (const auto& f : installed->files) {
      if (f.path == "data/world.pak") {
        EXPECT_GT(f.chunks.size(), 1u) << "larger than a chunk";
      }
    }

    // PLAY: the game starts in its folder with the device token, and the launcher quits.
    l.click(kActX, kActY);
    const auto status = l.child->wait_for_exit(60s);
    EXPECT_EQ(status, std::optional<int>(0)) << read_text(w->output_file());
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (read_text(w->record_file()).find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    const std::string record = read_text(w->record_file());
    const std::string start = "vorn-game.exe|" + windows_path(folder()) + "|";
    ASSERT_TRUE(record.starts_with(start)) << record;
    const std::string token = record.substr(start.size(), record.find('\n') - start.size());
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.find('|'), std::string::npos) << "no arguments";

    // The token is this computer's for this account: the server signs the device in with it.
    vorn_launcher::api::Json body = vorn_launcher::api::Json::object();
    body["token"] = token;
    body["platform"] = "desktop";
    const auto reply = vorn_launcher::api::api_post_json("/api/account/device", std::nullopt, std::move(body));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["user"]["name"], name);
    const auto release = windows_release_manifest((*reply)["session"].get<std::string>());
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(*installed, *release);
    // Every chunk fetched once, and nothing beside the install folder and its manifest.
    EXPECT_EQ(w->requests_to("/api/releases/game/main/chunks/"), GameWorld::chunks_to_fetch(std::nullopt, *release, false));
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(folder().parent_path())) beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"main", "main.json"}));
  }

  // A restart is signed in by the remembered device, with the game ready.
  const std::size_t device_sign_ins = w->requests_to("/api/account/device");
  WineLauncher again(*w, program());
  EXPECT_EQ(w->wait_for_screen("main", 120s), "main: " + name);
  EXPECT_EQ(w->requests_to("/api/account/device"), device_sign_ins + 1);
  EXPECT_EQ(wait_game(*w, "ready"), "ready|main|1.1");
  ASSERT_TRUE(again.open());
  again.shot("remembered");

  // SIGN OUT from the account menu: back to the card, and the account file goes.
  again.click(38, 562);
  std::this_thread::sleep_for(500ms);
  again.shot("account-menu");
  again.click(140, 561);
  EXPECT_EQ(w->wait_for_screen("door", 30s), "door 0: ");
  for (int i = 0; i < 300 && fs::exists(w->vorn() / "account.json"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(w->vorn() / "account.json"));
  EXPECT_EQ(bytes_tree(folder()), bytes_tree(files)) << "the game stays installed";
  again.child->stop();

  // The code shown was the account's recovery code: it sets a new password.
  vorn_launcher::api::Json body = vorn_launcher::api::Json::object();
  body["username"] = name;
  body["code"] = code;
  body["password"] = "a brand new password of mine";
  const auto recovered = vorn_launcher::api::api_post_json("/api/account/recover", std::nullopt, std::move(body));
  ASSERT_TRUE(recovered.has_value()) << code;
  EXPECT_EQ((*recovered)["user"]["name"], name);
}

}  // namespace
}  // namespace launcher_test
