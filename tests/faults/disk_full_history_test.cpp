// `migrate` and `restore` on a disk that is nearly full (disk_full_test.cpp does the same for
// `configure` and `native`): a small tmpfs whose free bytes, then free inodes, grow in small steps
// from none to more than a run needs. At every step the run either refuses with nothing changed
// (every conversation and row as before, no manifest) or does all of its work (as a run with room
// to spare), and it always ends with its own exit status, never a signal.
#include <gtest/gtest.h>

#include <string>

#include "fault_homes.h"
#include "home_tree.h"
#include "kill_rounds.h"
#include "small_mount.h"

namespace corvane::faults {
namespace {

constexpr int kConversations = 40;
constexpr const char* kRoomy = "size=256m,nr_inodes=100000";

bool is_session_key(const std::string& key) {
  return (key.starts_with("codex/sessions/") || key.starts_with("codex/archived_sessions/")) &&
         key.ends_with(".jsonl");
}

struct Steps {
  bool inodes;           // the inode limit moves, else the size
  std::uint64_t last;    // free bytes or inodes of the last step
  std::uint64_t stride;  // between steps
};

struct Tally {
  int refused = 0;
  int done = 0;
  std::string last_refusal;
};

// Runs `launch` at every step on a copy of `pristine` in `round` (on the mount), and checks the
// outcome against the untouched home and the end of a run with room to spare.
Tally sweep(SmallMount& mount, const std::filesystem::path& pristine,
            const std::filesystem::path& round, const Launch& launch, const Steps& steps) {
  const auto database = round / "codex" / "state_5.sqlite";
  copy_tree(pristine, round);
  const Tree old_tree = scan(round);
  const auto old_rows = checked_threads(database);
  const auto clean = run_unkilled(launch);
  if (clean.exit_code != 0) throw std::runtime_error("a run with room failed: " + clean.err);
  const Tree new_tree = scan(round);
  const auto new_rows = checked_threads(database);

  Tally tally;
  for (std::uint64_t free = 0; free <= steps.last; free += steps.stride) {
    SCOPED_TRACE((steps.inodes ? "free inodes: " : "free bytes: ") + std::to_string(free));
    mount.remount(kRoomy);
    copy_tree(pristine, round);
    mount.remount(steps.inodes ? "nr_inodes=" + std::to_string(mount.used_inodes() + free)
                               : "size=" + std::to_string(mount.used_bytes() + free));
    const auto result = run_unkilled(launch);
    mount.remount(kRoomy);
    if (result.exit_code != 0 && result.exit_code != 1) {
      ADD_FAILURE() << "ended by signal " << result.signal << ": " << result.err;
      return tally;
    }
    const Tree now = scan(round);
    if (result.exit_code == 0) {
      ++tally.done;
      expect_same(now, new_tree, is_session_key, "a run that succeeded");
      EXPECT_EQ(checked_threads(database), new_rows);
    } else {
      ++tally.refused;
      tally.last_refusal = result.err;
      EXPECT_TRUE(result.err.contains("未做任何改动")) << result.err;
      expect_same(now, old_tree, is_session_key, "a run that failed");
      EXPECT_EQ(checked_threads(database), old_rows);
      EXPECT_EQ(now.manifests, old_tree.manifests) << result.err;
    }
  }
  return tally;
}

// Sweeps the free bytes (to 8 MiB, by 256 KiB) and then the free inodes (to 120, by 4): each
// sweep meets a refusal and, with enough room, a run that finishes.
void sweep_bytes_and_inodes(SmallMount& mount, const std::filesystem::path& pristine,
                            const std::filesystem::path& round, const Launch& launch) {
  for (const Steps& steps : {Steps{false, 8u << 20, 256u << 10}, Steps{true, 120, 4}}) {
    const Tally tally = sweep(mount, pristine, round, launch, steps);
    EXPECT_GT(tally.refused, 0);
    EXPECT_GT(tally.done, 0) << tally.last_refusal;
  }
}

class DiskFullHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = SmallMount::enter_own_namespace(); !reason.empty())
      GTEST_SKIP() << reason;
    mount_.emplace(work_ / "mnt", kRoomy);
  }

  WorkFolder work_{"disk-full-history"};
  std::optional<SmallMount> mount_;
};

TEST_F(DiskFullHistory, MigrateRefusesOrFinishesAtEveryStep) {
  const auto pristine = work_ / "pristine";
  write_history_home(pristine / "codex", kConversations);
  const auto round = mount_->path() / "round";
  const Launch launch = migrate_launch(round / "codex", round / "backups");
  sweep_bytes_and_inodes(*mount_, pristine, round, launch);
}

// A home switched to the gateway and back once already: every file is switched in place.
TEST_F(DiskFullHistory, MigrateInPlaceRefusesOrFinishesAtEveryStep) {
  const auto round = mount_->path() / "round";
  write_history_home(round / "codex", kConversations);
  const Launch launch = migrate_launch(round / "codex", round / "backups");
  ASSERT_EQ(run_unkilled(launch).exit_code, 0);
  for (const auto& entry : std::filesystem::directory_iterator(round / "backups")) {
    const auto restored = run_unkilled({{"restore", "--codex-home", (round / "codex").string(),
                                         "--manifest", (entry.path() / "manifest.json").string()},
                                        {}});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
  }
  const auto pristine = work_ / "pristine";
  copy_tree(round, pristine);
  sweep_bytes_and_inodes(*mount_, pristine, round, launch);
}

// The manifest records each file's slot: restore writes the slots back in place.
TEST_F(DiskFullHistory, RestoreRefusesOrFinishesAtEveryStep) {
  // A migrated home, made in place so that its manifest names the round folder.
  const auto round = mount_->path() / "round";
  write_history_home(round / "codex", kConversations);
  ASSERT_EQ(run_unkilled(migrate_launch(round / "codex", round / "backups")).exit_code, 0);
  std::filesystem::path manifest;
  for (const auto& entry : std::filesystem::directory_iterator(round / "backups"))
    manifest = entry.path() / "manifest.json";
  const auto pristine = work_ / "pristine";
  copy_tree(round, pristine);
  const Launch launch{
      {"restore", "--codex-home", (round / "codex").string(), "--manifest", manifest.string()}, {}};
  sweep_bytes_and_inodes(*mount_, pristine, round, launch);
}

}  // namespace
}  // namespace corvane::faults
