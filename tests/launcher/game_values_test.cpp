// The game job's label and planned download, and the progress line's texts, as tables.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "launcher/game_jobs.hpp"
#include "launcher/game_panel.hpp"

namespace {

using namespace vorn_launcher::launcher;
using vorn_update::Chunk;
using vorn_update::File;
using vorn_update::Manifest;
using namespace std::chrono_literals;

// Checks the launcher's game functions as plain values, without a window or a server. Small
// helpers build manifests whose chunks differ in the first byte of their hash, which is enough to
// tell shared chunks from new ones. The tables then compare job labels and download totals, the
// progress line's texts and the ids of the menu rows with fixed expectations. Totals and progress
// belong together: a job with nothing to download has a total of 1, and the progress table covers
// that value too.
Chunk chunk(std::uint8_t id, std::uint32_t size) {
  Chunk c;
  c.hash[0] = id;
  c.size = size;
  return c;
}

// The size starts at 0 and is summed from the chunks, so the two always agree. The loop reads
// f.chunks because the parameter has been moved from by then.
File file(std::string path, std::vector<Chunk> chunks) {
  File f{std::move(path), 0, false, std::move(chunks)};
  for (const auto& c : f.chunks) f.size += c.size;
  return f;
}

Manifest release(std::vector<File> files) {
  Manifest m;
  m.version = "1";
  m.run = "run";
  m.files = std::move(files);
  return m;
}

// An empty installed value means that no manifest is held; the total is in bytes.
struct JobCase {
  const char* name;
  std::optional<Manifest> installed;
  Manifest next;
  bool repair;
  std::string_view label;
  std::uint64_t total;
};

class JobSizing : public testing::TestWithParam<JobCase> {};

// The label depends only on the repair flag and on whether a manifest is held, while the total
// also needs both manifests' chunks.
TEST_P(JobSizing, LabelAndTotalFollowTheHeldManifestAndTheFlag) {
  const auto& c = GetParam();
  EXPECT_EQ(job_label(c.repair, c.installed.has_value()), c.label);
  EXPECT_EQ(planned_total(c.installed, c.next, c.repair), c.total);
}

// Its distinct chunks add up to 100 + 200 + 50 = 350 bytes, the total expected when nothing is
// held.
const Manifest kOld = release({file("a", {chunk(1, 100), chunk(2, 200)}), file("b", {chunk(3, 50)})});

// In the first install chunk 1 occurs in two files but counts once: 100 + 200 + 7 = 307. In the
// update chunks 1 and 3 are already held, so only chunk 5 counts, giving 30. Where nothing has to
// be fetched the total is 1, never 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobSizing,
    testing::Values(
        JobCase{"first_install_counts_distinct_chunks", std::nullopt,
                release({file("a", {chunk(1, 100), chunk(2, 200)}), file("c", {chunk(1, 100), chunk(4, 7)})}), false,
                "INSTALLING", 307},
        JobCase{"update_counts_only_chunks_without_a_local_source", kOld,
                release({file("a", {chunk(1, 100), chunk(5, 30)}), file("b", {chunk(3, 50)})}), false, "UPDATING", 30},
        JobCase{"same_release_downloads_nothing_so_counts_one", kOld, kOld, false, "UPDATING", 1},
        JobCase{"repair_of_an_intact_install_counts_one", kOld, kOld, true, "REPAIRING", 1},
        JobCase{"repair_label_wins_without_a_held_manifest", std::nullopt, kOld, true, "REPAIRING", 350},
        JobCase{"empty_release_counts_one", std::nullopt, release({}), false, "INSTALLING", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A hash has 32 bytes, so 64 hex digits: "ab01" and 60 zeros. The byte 0x01 shows that a leading
// zero is kept.
TEST(GameChunkPath, IsTheEditionAndTheHashInLowercaseHex) {
  Chunk c;
  c.hash[0] = 0xAB;
  c.hash[1] = 0x01;
  EXPECT_EQ(game_chunk_path("main", c), "/api/releases/game/main/chunks/ab01" + std::string(60, '0'));
}

constexpr std::uint64_t MiB = 1048576;

struct ProgressCase {
  const char* name;
  std::uint64_t done;
  std::uint64_t total;
  std::chrono::nanoseconds elapsed;
  std::uint32_t percent;
  std::string amount;
  std::string status;
};

class ProgressLine : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, ShowsPercentMegabytesSpeedAndTimeLeft) {
  const auto& c = GetParam();
  const ProgressView v = progress_view(c.done, c.total, c.elapsed);
  EXPECT_EQ(v.percent, c.percent);
  EXPECT_EQ(v.amount, c.amount);
  EXPECT_EQ(v.status, c.status);
  // Holds for every row, including 13 of 10 MiB, so a bar drawn from the fraction cannot run past
  // its track.
  EXPECT_LE(v.fraction, 1.0f);
}

// At 2.5 of 10 MiB after 2.5 s the speed is 1.0 MB/s and 7.5 s remain, shown as 8. Amounts round
// halves to even, so 2.5 and 1.5 both read 2, while percentages are cut down: 1.5% reads 1.
// Exactly one second still reads "Starting", as does any time without progress or with a negative
// elapsed time. From 60 s on, the time left is in minutes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLine,
    testing::Values(
        ProgressCase{"nothing_yet", 0, 10 * MiB, 5s, 0, "0 of 10 MB", "Starting"},
        ProgressCase{"the_first_second_shows_no_speed", 5 * MiB, 10 * MiB, 1s, 50, "5 of 10 MB", "Starting"},
        ProgressCase{"quarter_rounds_to_even", 5 * MiB / 2, 10 * MiB, 2500ms, 25, "2 of 10 MB",
                     "1.0 MB/s \u00B7 8 s left"},
        ProgressCase{"one_and_a_half_after_one_and_a_half_seconds", 3 * MiB / 2, 100 * MiB, 1500ms, 1, "2 of 100 MB",
                     "1.0 MB/s \u00B7 about 2 min left"},
        ProgressCase{"59_seconds_left", 2 * MiB, 61 * MiB, 2s, 3, "2 of 61 MB", "1.0 MB/s \u00B7 59 s left"},
        ProgressCase{"60_seconds_left", 2 * MiB, 62 * MiB, 2s, 3, "2 of 62 MB", "1.0 MB/s \u00B7 about 1 min left"},
        ProgressCase{"61_seconds_left", 2 * MiB, 63 * MiB, 2s, 3, "2 of 63 MB", "1.0 MB/s \u00B7 about 2 min left"},
        ProgressCase{"all_arrived", 10 * MiB, 10 * MiB, 3s, 100, "10 of 10 MB", "Checking files"},
        ProgressCase{"past_the_total_is_capped", 13 * MiB, 10 * MiB, 3s, 100, "10 of 10 MB", "Checking files"},
        ProgressCase{"repair_of_an_intact_install", 0, 1, 30s, 0, "0 of 0 MB", "Starting"},
        ProgressCase{"a_clock_before_the_start", 4 * MiB, 10 * MiB, -3s, 40, "4 of 10 MB", "Starting"}),
    [](const auto& info) { return std::string(info.param.name); });

// 59 and 60 are the two sides of the switch to minutes; 61 and 120 both give 2, so a begun minute
// counts as a whole one.
TEST(ProgressLine, TimeLeftTurnsToMinutesRoundedUp) {
  EXPECT_EQ(time_left_text(0), "0 s left");
  EXPECT_EQ(time_left_text(59), "59 s left");
  EXPECT_EQ(time_left_text(60), "about 1 min left");
  EXPECT_EQ(time_left_text(61), "about 2 min left");
  EXPECT_EQ(time_left_text(120), "about 2 min left");
}

// One byte in 3600 s leaves about 2^62 * 3600 seconds, more than 64 bits can hold, so the value
// has to be limited before it becomes an integer.
TEST(ProgressLine, AStalledJobSaturatesTheTimeLeft) {
  // A byte in an hour: the time left is far beyond an hour, shown in minutes, never wrapped.
  const ProgressView v = progress_view(1, std::uint64_t(1) << 62, 3600s);
  EXPECT_TRUE(v.status.starts_with("0.0 MB/s \u00B7 about ")) << v.status;
  // A minus sign would betray a value that wrapped to negative.
  EXPECT_EQ(v.status.find('-'), std::string::npos);
}

struct MenuCase {
  const char* name;
  GameState game;
  bool installed;
  std::vector<std::string> rows;
};

class GameMenu : public testing::TestWithParam<MenuCase> {};

// Compares only the ids, but in order, so moving a row in the menu fails the test as well.
TEST_P(GameMenu, HoldsTheRowsOfItsState) {
  std::vector<std::string> ids;
  for (const auto& r : game_menu_rows_for(GetParam().game, GetParam().installed)) ids.push_back(r.id);
  EXPECT_EQ(ids, GetParam().rows);
}

// "repair" and "folder" appear only in rows with an installed game, and "repair" is also absent
// while checking. "check" is left out in the Checking and Working rows. With nothing installed
// those two states give an empty menu, not a missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameMenu,
    testing::Values(MenuCase{"ready_installed", game_state::Ready{}, true, {"repair", "check", "folder"}},
                    MenuCase{"failed_not_installed", game_state::Failed{"x"}, false, {"check"}},
                    MenuCase{"not_out_installed", game_state::NotOut{}, true, {"repair", "check", "folder"}},
                    MenuCase{"checking_installed", game_state::Checking{}, true, {"folder"}},
                    MenuCase{"checking_not_installed", game_state::Checking{}, false, {}},
                    MenuCase{"working_not_installed", game_state::Working{}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
