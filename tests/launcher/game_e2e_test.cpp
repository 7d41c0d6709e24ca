// The game end to end: the launcher program against the real studio server, driven through its
// window with real clicks, each case on a fresh data folder, checked through the files on disk and
// the server's request log.
#include <gtest/gtest.h>

#include "game_world.hpp"

namespace launcher_test {
namespace {

const std::set<std::string> kOnlyTheInstall = {"main", "main.json"};

TEST(GameEndToEnd, FirstInstallWritesTheReleaseExactlyAndNothingBesideIt) {
  GameWorld g;
  const GameFiles files = release_one();
  g.publish(1, files);
  auto child = g.start();
  EXPECT_EQ(g.wait_game("offer"), "offer 1.1|main|");
  g.click(kActX, kActY);  // INSTALL
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");

  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(files));
  const auto installed = vorn_update::load_installed_manifest(g.folder());
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(*installed, g.release());
  EXPECT_EQ(g.beside(), kOnlyTheInstall);
  EXPECT_EQ(g.chunk_requests(), GameWorld::chunks_to_fetch(std::nullopt, *installed, false));
  // Every chunk request carried the session, never shown in the log.
  for (const auto& line : g.w.server.log_lines()) {
    if (line.find("/chunks/") == std::string::npos) continue;
    EXPECT_NE(line.find("Bearer [hidden]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"status\":200"), std::string::npos) << line;
  }
}

TEST(GameEndToEnd, AnUpdateFetchesOnlyTheChunksItLacksAndRemovesStaleFiles) {
  GameWorld g;
  g.publish(1, release_one());
  {
    auto child = g.start();
    g.wait_game("offer");
    g.click(kActX, kActY);
    EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
    child->stop();
  }
  const auto first = vorn_update::load_installed_manifest(g.folder());
  ASSERT_TRUE(first.has_value());
  const std::size_t before = g.chunk_requests();

  const GameFiles next = release_two();
  g.publish(2, next);
  auto child = g.start();
  EXPECT_EQ(g.wait_game("offer"), "offer 1.2|main|1.1");
  g.click(kActX, kActY);  // UPDATE
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.2");
  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(next));
  EXPECT_FALSE(fs::exists(g.folder() / "old/notes.txt"));
  const std::size_t wanted = GameWorld::chunks_to_fetch(first, g.release(), false);
  EXPECT_GT(wanted, 0u);
  EXPECT_LT(wanted, GameWorld::chunks_to_fetch(std::nullopt, g.release(), false));
  EXPECT_EQ(g.chunk_requests() - before, wanted);
  EXPECT_EQ(g.beside(), kOnlyTheInstall);
}

// Installs release_one (published before the launcher started, so that its first check finds
// it) through the window and waits until it is ready.
void install_first(GameWorld& g) {
  g.wait_game("offer");
  g.click(kActX, kActY);
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
}

TEST(GameEndToEnd, RepairOfAnIntactInstallFetchesNothingAndOfADamagedFileOnlyItsChunks) {
  GameWorld g;
  g.publish(1, release_one());
  auto child = g.start();
  install_first(g);
  const auto installed = vorn_update::load_installed_manifest(g.folder());
  ASSERT_TRUE(installed.has_value());
  const auto want = GameWorld::expected_tree(release_one());
  const std::size_t after_install = g.chunk_requests();

  g.menu(0, 3);  // REPAIR
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
  EXPECT_EQ(g.chunk_requests(), after_install) << "every chunk had a local source";
  EXPECT_EQ(GameWorld::tree(g.folder()), want);

  // The same size, other bytes: only this file's chunks fail their digest.
  write_text(g.folder() / "data/world.pak", noise(300000, 99));
  std::size_t world_chunks = 0;
  for (const auto& f : installed->files)
    if (f.path == "data/world.pak") world_chunks = f.chunks.size();
  ASSERT_GT(world_chunks, 0u);
  g.menu(0, 3);
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
  EXPECT_EQ(g.chunk_requests() - after_install, world_chunks);
  EXPECT_EQ(GameWorld::tree(g.folder()), want);
  EXPECT_EQ(g.beside(), kOnlyTheInstall);
}

struct DamageCase {
  const char* name;
  bool once;
};

class DamagedChunk : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedChunk, IsFetchedAgainOnceAndTwiceLeavesTheInstallAsItWas) {
  GameWorld g;
  g.publish(1, release_one());
  auto child = g.start();
  install_first(g);
  const auto before = GameWorld::tree(g.folder());
  const std::string manifest_before = read_text(g.folder().parent_path() / "main.json");
  g.w.server.set_faults(std::string(R"({"faults":[{"path":"/api/releases/game/*/chunks/*","chunk":"damage")") +
                        (GetParam().once ? R"(,"once":true)" : "") + "}]}");
  g.publish(2, release_two());
  g.menu(1, 3);  // CHECK FOR UPDATES
  EXPECT_EQ(g.wait_game("offer"), "offer 1.2|main|1.1");
  g.click(kActX, kActY);  // UPDATE
  if (GetParam().once) {
    EXPECT_EQ(g.wait_game("ready"), "ready|main|1.2");
    EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(release_two()));
  } else {
    EXPECT_EQ(g.wait_game("failed"), "failed " + std::string(L::DAMAGED_TEXT) + "|main|1.1");
    EXPECT_EQ(GameWorld::tree(g.folder()), before) << "the folder byte for byte as it was";
    EXPECT_EQ(read_text(g.folder().parent_path() / "main.json"), manifest_before);
    // The panel offers PLAY: the old release is still installed and runs.
    g.click_play();
    EXPECT_EQ(child->wait_for_exit(10s), 0);
    EXPECT_TRUE(fs::exists(g.w.record_file()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedChunk,
                         testing::Values(DamageCase{"once", true}, DamageCase{"every_time", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameEndToEnd, AReleaseSignedByAnotherKeyInstallsNothing) {
  GameWorld g;
  const auto key = vorn_test::run_tool({VORN_RELEASE_TOOL_PATH, "keygen", (g.w.temp.path() / "other.key").string()});
  ASSERT_EQ(key.status, 0) << key.output;
  write_text(g.w.keys_file(), key.output);
  g.publish(1, release_one());
  auto child = g.start();
  EXPECT_EQ(g.wait_game("failed"), "failed " + std::string(vorn_launcher::NOT_SIGNED_TEXT) + "|main|");
  g.click(kActX, kActY);  // TRY AGAIN: the same refusal
  EXPECT_EQ(g.wait_game("failed"), "failed " + std::string(vorn_launcher::NOT_SIGNED_TEXT) + "|main|");
  EXPECT_FALSE(fs::exists(g.w.vorn() / "game"));
  EXPECT_EQ(g.chunk_requests(), 0u);
}

TEST(GameEndToEnd, AnEditionThatIsNotAvailableIsNotOutYet) {
  GameWorld g;
  g.w.server.set_studio_settings(R"({"editions":[{"name":"main","title":"VORN","available":false}]})");
  g.publish(1, release_one());
  auto child = g.start();
  EXPECT_EQ(g.wait_game("not-out"), "not-out|main|");
  g.click(kActX, kActY);  // the disabled PLAY
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_text(g.game_file()), "not-out|main|");
  EXPECT_EQ(g.w.requests_to("/api/releases/game/main/linux-x86_64"), 0u);
  EXPECT_FALSE(fs::exists(g.w.vorn() / "game"));
}

TEST(GameEndToEnd, PlayStartsTheGameInItsFolderWithTheDeviceTokenAndQuits) {
  GameWorld g;
  g.publish(1, release_one());
  auto child = g.start();
  install_first(g);
  // The server's reply breaks off: it cannot be reached, but the installed game is still offered.
  g.w.server.set_faults(R"({"faults":[{"path":"/api/releases/editions/*","delay_ms":700,"drop":true}]})");
  g.menu(1, 3);  // CHECK FOR UPDATES
  EXPECT_EQ(g.wait_game("checking"), "checking|main|1.1");
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
  g.w.server.stop();
  g.click_play();
  EXPECT_EQ(child->wait_for_exit(10s), 0) << read_text(g.w.output_file());
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (read_text(g.w.record_file()).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(g.w.record_file()), g.folder().string() + "|0|" + g.session.device_token);
}

TEST(GameEndToEnd, OpenGameFolderHandsTheFolderToXdgOpen) {
  GameWorld g;
  const fs::path asked = g.w.temp.path() / "xdg-open.txt";
  write_text(g.w.bin() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + asked.string() + "'\n");
  fs::permissions(g.w.bin() / "xdg-open", fs::perms(0755));
  g.publish(1, release_one());
  auto child = g.start();
  install_first(g);
  g.menu(2, 3);  // OPEN GAME FOLDER
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (read_text(asked).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(asked), g.folder().string() + "|");
  EXPECT_EQ(read_text(g.game_file()), "ready|main|1.1") << "nothing changes";
}

// --- another launcher process on the same folder ---

// The launchers of these tests wait 2 s for the folder instead of 30 s.
constexpr auto kLockWait = 2s;
const std::map<std::string, std::string> kShortWait = {{"VORN_TEST_FOLDER_LOCK_WAIT_MS", "2000"}};
const std::string kBusy = "busy " + std::string(L::FOLDER_BUSY_TEXT);

// The first chunk request of a job takes 12 s, so that its launcher holds the folder meanwhile;
// every update check takes 0.4 s, so that the panel shows it.
constexpr const char* kSlowFirstChunk =
    R"({"faults":[{"path":"/api/releases/game/main/chunks/*","delay_ms":12000,"once":true},)"
    R"({"path":"/api/releases/editions/*","delay_ms":400}]})";

bool folder_held(const GameWorld& g) {
  return vorn_launcher::platform::FileLock::held(L::game_lock_file(g.w.vorn(), "main"));
}

void wait_until_held(const GameWorld& g) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!folder_held(g) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(folder_held(g)) << "the first launcher's job never took the folder";
}

TEST(GameEndToEnd, AJobThatFindsTheFolderHeldEndsWithinTheBoundAndTryAgainWorksOnceItIsFree) {
  GameWorld g;
  g.publish(1, release_one());
  auto child = g.start(kShortWait);
  EXPECT_EQ(g.wait_game("offer"), "offer 1.1|main|");
  // Another process takes the folder after the check and does not let go (a hung launcher).
  fs::create_directories(g.w.vorn());
  auto held = vorn_launcher::platform::FileLock::lock(L::game_lock_file(g.w.vorn(), "main"));
  ASSERT_TRUE(held.has_value()) << held.error();
  g.w.server.set_faults(R"({"faults":[{"path":"/api/releases/editions/*","delay_ms":400}]})");

  const auto clicked = std::chrono::steady_clock::now();
  g.click(kActX, kActY);  // INSTALL
  EXPECT_EQ(g.wait_game("working"), "working INSTALLING|main|");
  EXPECT_EQ(g.wait_game("busy", 20s), kBusy + "|main|");
  const auto waited = std::chrono::steady_clock::now() - clicked;
  EXPECT_GE(waited, kLockWait);
  EXPECT_LT(waited, kLockWait + 5s);
  EXPECT_EQ(g.chunk_requests(), 0u);
  EXPECT_FALSE(fs::exists(g.folder()));
  g.shot("folder-busy");

  g.click(kActX, kActY);  // TRY AGAIN while it is still held: the check says the same
  EXPECT_EQ(g.wait_game("checking"), "checking|main|");
  EXPECT_EQ(g.wait_game("busy"), kBusy + "|main|");

  held = std::unexpected(std::string("released"));
  g.click(kActX, kActY);  // TRY AGAIN
  EXPECT_EQ(g.wait_game("offer"), "offer 1.1|main|");
  g.click(kActX, kActY);  // INSTALL
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(release_one()));
  EXPECT_EQ(g.beside(), kOnlyTheInstall);
}

TEST(GameEndToEnd, TwoLaunchersOnOneFolderTheSecondEndsItsJobWithinTheBoundAndOffersNoPlay) {
  GameWorld g;
  g.publish(1, release_one());
  auto first = g.start(kShortWait);
  install_first(g);
  g.publish(2, release_two());
  auto second = g.start(kShortWait, 1);
  g.focus(1);
  EXPECT_EQ(g.wait_game("offer", 30s, 1), "offer 1.2|main|1.1");

  g.w.server.set_faults(kSlowFirstChunk);
  g.focus(0);  // its activation check finds the new release too
  EXPECT_EQ(g.wait_game("checking"), "checking|main|1.1");
  EXPECT_EQ(g.wait_game("offer"), "offer 1.2|main|1.1");
  g.click(kActX, kActY);  // UPDATE in the first launcher
  EXPECT_EQ(g.wait_game("working"), "working UPDATING|main|1.1");
  wait_until_held(g);

  // The second still offers the update it found before; its job waits for the folder, then ends.
  const auto clicked = std::chrono::steady_clock::now();
  g.click(kActX, kActY, 1, false);  // UPDATE in the second launcher
  EXPECT_EQ(g.wait_game("working", 10s, 1), "working UPDATING|main|1.1");
  EXPECT_EQ(g.wait_game("busy", 20s, 1), kBusy + "|main|1.1");
  const auto waited = std::chrono::steady_clock::now() - clicked;
  EXPECT_GE(waited, kLockWait);
  EXPECT_LT(waited, kLockWait + 5s);
  g.shot("second-launcher-busy", 1);

  // Installed 1.1 is held, yet the action is TRY AGAIN: a check, no game, no quitting.
  g.click(kActX, kActY, 1, false);
  EXPECT_EQ(g.wait_game("checking", 10s, 1), "checking|main|1.1");
  EXPECT_EQ(g.wait_game("busy", 10s, 1), kBusy + "|main|1.1");
  // Switching to it checks again, and finds the folder still taken.
  g.focus(1);
  EXPECT_EQ(g.wait_game("checking", 10s, 1), "checking|main|1.1");
  EXPECT_EQ(g.wait_game("busy", 10s, 1), kBusy + "|main|1.1");
  EXPECT_EQ(read_text(g.game_file()), "working UPDATING|main|1.1") << "the first still works";
  EXPECT_FALSE(second->wait_for_exit(100ms).has_value());
  EXPECT_FALSE(fs::exists(g.w.record_file()));

  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.2");
  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(release_two()));
  g.click(kActX, kActY, 1);  // TRY AGAIN once the first is done
  EXPECT_EQ(g.wait_game("ready", 30s, 1), "ready|main|1.2");
  g.click_play(1);
  EXPECT_EQ(second->wait_for_exit(10s), 0) << read_text(g.w.output_file());
  EXPECT_TRUE(first->wait_for_exit(100ms) == std::nullopt) << "the first launcher runs on";
  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(release_two()));
  EXPECT_EQ(g.beside(), kOnlyTheInstall);
}

TEST(GameEndToEnd, PlayIsRefusedWhileAnotherLauncherRepairsTheFolderAndTheLauncherStays) {
  GameWorld g;
  g.publish(1, release_one());
  auto first = g.start(kShortWait);
  install_first(g);
  auto second = g.start(kShortWait, 1);
  g.focus(1);
  EXPECT_EQ(g.wait_game("ready", 30s, 1), "ready|main|1.1");

  // A damaged file gives the first launcher's repair something to download, slowly.
  write_text(g.folder() / "data/world.pak", noise(300000, 99));
  g.w.server.set_faults(kSlowFirstChunk);
  g.focus(0);
  EXPECT_EQ(g.wait_game("checking"), "checking|main|1.1");
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
  g.menu(0, 3);  // REPAIR
  EXPECT_EQ(g.wait_game("working"), "working REPAIRING|main|1.1");
  wait_until_held(g);

  g.click(kActX, kActY, 1, false);  // PLAY in the second launcher, which still shows it
  EXPECT_EQ(g.wait_game("busy", 10s, 1), kBusy + "|main|1.1");
  EXPECT_FALSE(second->wait_for_exit(1s).has_value()) << "a refused PLAY does not quit";
  EXPECT_FALSE(fs::exists(g.w.record_file())) << "the game was not started";
  EXPECT_EQ(read_text(g.game_file()), "working REPAIRING|main|1.1");

  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(release_one()));
  g.click(kActX, kActY, 1);  // TRY AGAIN
  EXPECT_EQ(g.wait_game("ready", 30s, 1), "ready|main|1.1");
  g.click_play(1);
  EXPECT_EQ(second->wait_for_exit(10s), 0) << read_text(g.w.output_file());
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (read_text(g.w.record_file()).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(g.w.record_file()), g.folder().string() + "|0|" + g.session.device_token);
}

// A link planted at the folder's lock name: the lock is never taken through it, and the job and
// PLAY both treat it as a folder that another launcher holds.
struct PlantedLinkCase {
  const char* name;
  bool target_exists;
};

class PlantedLockLink : public testing::TestWithParam<PlantedLinkCase> {};

TEST_P(PlantedLockLink, IsAFolderHeldElsewhereAndNothingIsMadeAtItsTarget) {
  GameWorld g;
  g.publish(1, release_one());
  auto child = g.start(kShortWait);
  install_first(g);
  g.publish(2, release_two());
  g.menu(1, 3);  // CHECK FOR UPDATES
  EXPECT_EQ(g.wait_game("offer"), "offer 1.2|main|1.1");

  const fs::path target = g.w.temp.path() / "elsewhere" / "target.lock";
  fs::create_directories(target.parent_path());
  if (GetParam().target_exists) write_text(target, "not the launcher's\n");
  const fs::path lock = L::game_lock_file(g.w.vorn(), "main");
  fs::remove(lock);
  fs::create_symlink(target, lock);
  g.w.server.set_faults(R"({"faults":[{"path":"/api/releases/editions/*","delay_ms":400}]})");
  const std::size_t fetched = g.chunk_requests();

  g.click(kActX, kActY);  // UPDATE
  EXPECT_EQ(g.wait_game("busy", 20s), kBusy + "|main|1.1");
  EXPECT_EQ(g.chunk_requests(), fetched) << "the update fetched nothing";
  g.click(kActX, kActY);  // TRY AGAIN: the check says the same, and offers no PLAY
  EXPECT_EQ(g.wait_game("checking"), "checking|main|1.1");
  EXPECT_EQ(g.wait_game("busy"), kBusy + "|main|1.1");
  EXPECT_FALSE(child->wait_for_exit(300ms).has_value());

  EXPECT_TRUE(fs::is_symlink(lock));
  EXPECT_EQ(fs::exists(target), GetParam().target_exists) << "nothing made at the target";
  if (GetParam().target_exists) {
    EXPECT_EQ(read_text(target), "not the launcher's\n");
  }
  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(release_one()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLockLink,
                         testing::Values(PlantedLinkCase{"to_a_file", true}, PlantedLinkCase{"dangling", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GameEndToEnd, ASignOutAndANewSignInDuringAJobStartNoSecondJobOnTheFolder) {
  GameWorld g;
  g.publish(1, release_one());
  const std::size_t chunks = GameWorld::chunks_to_fetch(std::nullopt, g.release(), false);
  // The first chunk is still on its way while the user signs out and in again, however slowly a
  // loaded machine types and draws.
  g.w.server.set_faults(R"({"faults":[{"path":"/api/releases/game/main/chunks/*","delay_ms":15000,"once":true}]})");
  auto child = g.start();
  g.wait_game("offer");
  g.click(kActX, kActY);  // INSTALL
  EXPECT_EQ(g.wait_game("working"), "working INSTALLING|main|");

  g.click(38, 562);  // the account button, then SIGN OUT
  std::this_thread::sleep_for(300ms);
  g.click(140, 561);
  EXPECT_EQ(g.w.wait_for_screen("door"), "door 0: ");
  std::this_thread::sleep_for(700ms);  // the card's entrance; the user name field has the focus
  ASSERT_TRUE(kit_test::xdotool("type --delay 20 '" + g.name + "'"));
  ASSERT_TRUE(kit_test::xdotool("key Tab"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(kit_test::xdotool("type --delay 20 'correct horse battery staple'"));
  ASSERT_TRUE(kit_test::xdotool("key Return"));
  EXPECT_EQ(g.w.wait_for_screen("main"), "main: " + g.name);

  // The new session shows the job that still works on the folder; INSTALL cannot start another.
  std::string during = read_text(g.game_file());
  // (The panel's report follows the screen's in the same tick: it may still be the card's empty one.)
  for (int i = 0; i < 500 && (during.empty() || during.starts_with("checking")); ++i) {
    std::this_thread::sleep_for(10ms);
    during = read_text(g.game_file());
  }
  g.click(kActX, kActY);
  const auto end = std::chrono::steady_clock::now() + 45s;
  std::string shown = read_text(g.game_file());
  while (shown.starts_with("working") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    shown = read_text(g.game_file());
  }
  EXPECT_EQ(during, "working INSTALLING|main|") << "no second offer while the first job runs";
  EXPECT_LE(g.chunk_requests(), chunks) << "only the first job fetched";
  // The sign-out ended the first job's session on the server, so its later downloads may be
  // refused; either way its result is what the panel shows, and a new start completes.
  if (shown.starts_with("failed")) {
    g.click(kActX, kActY);  // TRY AGAIN
    EXPECT_EQ(g.wait_game("offer"), "offer 1.1|main|");
    g.click(kActX, kActY);  // INSTALL
  }
  EXPECT_EQ(g.wait_game("ready"), "ready|main|1.1");
  EXPECT_EQ(GameWorld::tree(g.folder()), GameWorld::expected_tree(release_one()));
  EXPECT_EQ(g.beside(), kOnlyTheInstall);
  std::cout << "[ first job ] " << shown << "\n";
}

}  // namespace
}  // namespace launcher_test
