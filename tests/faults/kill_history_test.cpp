// `migrate` and `restore` SIGKILLed at random moments of real runs on a home of a few hundred
// conversations and Codex's state database, the session files made durable in many small batches.
// After every kill: every conversation file is present and whole (its old bytes or the bytes an
// unkilled run writes), no temporary looks like a conversation, the database passes its integrity
// check and holds the old or the new rows, and every change made so far is recorded in a manifest
// with the original first line of each file. Then the user's next step must work: running the
// same command again ends where an unkilled run ends, and for migrate, restoring every manifest
// left behind gives back every conversation byte for byte. Some rounds must have been killed
// among the batches, with part of the files changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fault_homes.h"
#include "history/batch_limits.h"
#include "history/manifest.h"
#include "home_tree.h"
#include "kill_rounds.h"
#include "process.h"
#include "session_slack.h"

namespace corvane::faults {
namespace {

// A sanitizer build runs the helper some twenty times slower: a smaller home keeps its rounds many.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kConversations = 60;
#else
constexpr int kConversations = 240;
#endif
// Session files per batch, through the helper's test setting: a few hundred conversations then
// make many batches (about six in a sanitizer build), so kills land between them.
constexpr const char* kBatchFiles = "8";
constexpr std::string_view kHome = "codex/";

Launch in_small_batches(Launch launch) {
  launch.environment[kTestBatchFilesVariable] = kBatchFiles;
  return launch;
}

bool is_session_key(const std::string& key) {
  return (key.starts_with("codex/sessions/") || key.starts_with("codex/archived_sessions/")) &&
         key.ends_with(".jsonl");
}

const std::string& only(const Tree& tree, const std::string& key) {
  static const std::string kNone = "(no file)";
  const auto found = tree.files.find(key);
  return found == tree.files.end() || found->second.size() != 1 ? kNone : found->second.front();
}

// The manifests in the backup root, newest first (their folders carry the creation stamp).
std::vector<std::filesystem::path> manifests_newest_first(const std::filesystem::path& backups) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::exists(backups)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(backups))
    if (std::filesystem::exists(entry.path() / "manifest.json"))
      found.push_back(entry.path() / "manifest.json");
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const auto stamp = [](const std::filesystem::path& p) {
      return std::stoull(p.parent_path().filename().string().substr(19));
    };
    return stamp(a) > stamp(b);
  });
  return found;
}

// The session folders of the home in `round`.
std::vector<std::filesystem::path> session_folders(const std::filesystem::path& round) {
  std::vector<std::filesystem::path> folders;
  for (const char* name : {"sessions", "archived_sessions"}) {
    const auto top = round / kHome / name;
    if (!std::filesystem::is_directory(top)) continue;
    folders.push_back(top);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
      if (entry.is_directory()) folders.push_back(entry.path());
  }
  return folders;
}

// How many session files an unkilled run changes.
int changed_files(const Tree& old_tree, const Tree& new_tree) {
  int changed = 0;
  for (const auto& [key, files] : old_tree.files)
    changed += is_session_key(key) && only(new_tree, key) != files.front() ? 1 : 0;
  return changed;
}

// How far the files got: none, some or all of those an unkilled run changes.
std::string files_state(const Tree& now, const Tree& old_tree, const Tree& new_tree) {
  int changed = 0;
  int total = 0;
  for (const auto& [key, files] : old_tree.files) {
    if (!is_session_key(key) || only(new_tree, key) == files.front()) continue;
    ++total;
    changed += only(now, key) != files.front() ? 1 : 0;
  }
  if (changed == 0) return "no file changed";
  return changed == total ? "every file changed" : "some files changed";
}

// A migrate killed at random moments; with `switched_before`, of a home switched to the gateway
// and back once already, so that the files are switched in place.
void killed_migrate_loses_nothing(bool switched_before) {
  const WorkFolder work(switched_before ? "migrate-again" : "migrate");
  const auto pristine = work / "pristine";
  const auto round = work / "round";
  const auto home = round / "codex";
  const auto backups = round / "backups";
  write_history_home(pristine / "codex", kConversations);
  if (switched_before) {
    ASSERT_EQ(run_unkilled(migrate_launch(pristine / "codex", pristine / "backups")).exit_code, 0);
    for (const auto& manifest : manifests_newest_first(pristine / "backups")) {
      const auto restored = test::run_helper({"restore", "--manifest", manifest.string(),
                                              "--codex-home", (pristine / "codex").string()});
      ASSERT_EQ(restored.exit_code, 0) << restored.err;
    }
  }
  const Launch launch = in_small_batches(migrate_launch(home, backups));

  const Outcome outcome = unkilled_outcome(pristine, round, launch);
  const Tree& old_tree = outcome.old_tree;
  const Tree& new_tree = outcome.new_tree;
  const auto old_rows = checked_threads(pristine / "codex" / "state_5.sqlite");
  const auto new_rows = checked_threads(home / "state_5.sqlite");
  ASSERT_NE(old_rows, new_rows);

  Tree now;
  Family family;
  family.name = "migrate";
  family.round = round;
  family.prepare = [&] { copy_tree(pristine, round); };
  family.launch = launch;
  family.check_killed = [&](int) {
    now = scan(round);
    expect_old_or_new(now, old_tree, new_tree);
    expect_no_session_lookalike(now);
    const auto rows = checked_threads(home / "state_5.sqlite");
    EXPECT_TRUE(rows == old_rows || rows == new_rows) << "threads are neither old nor new";

    std::map<std::string, JsonlEntry> recorded;  // by relative path
    bool rows_recorded = false;
    for (const auto& relative : now.manifests) {
      auto manifest = read_manifest(round / relative);
      if (!manifest) {
        ADD_FAILURE() << relative << " cannot be read: " << manifest.error().text();
        continue;
      }
      for (const auto& entry : manifest->jsonl)
        recorded[entry.relative_path] = entry;
      rows_recorded = rows_recorded || !manifest->state_rows.empty();
      if (manifest->state_db_backup) {
        EXPECT_EQ(checked_threads(*manifest->state_db_backup), old_rows)
            << "the database copy of " << relative;
      }
    }
    EXPECT_TRUE(rows == old_rows || rows_recorded) << "changed threads are in no manifest";
    std::vector<std::string> unrecorded;
    for (const auto& [key, files] : old_tree.files) {
      if (!is_session_key(key) || only(now, key) == files.front()) continue;
      const std::string relative = key.substr(kHome.size());
      if (!recorded.contains(relative)) {
        unrecorded.push_back(relative);
        continue;
      }
      // No whole copy is kept: the original first line on record, or the old bytes of the
      // provider's slot, is what gives the file back.
      const std::string& old_bytes = files.front();
      const JsonlEntry& entry = recorded[relative];
      if (entry.slot_offset && entry.slot_before && entry.slot_after) {
        std::string back = only(now, key);
        EXPECT_EQ(back.substr(*entry.slot_offset, entry.slot_after->size()), *entry.slot_after)
            << "the slot of " << relative << " is not where its record says";
        back.replace(*entry.slot_offset, entry.slot_before->size(), *entry.slot_before);
        EXPECT_EQ(test::without_slack(back), test::without_slack(old_bytes))
            << "the old slot of " << relative << " does not give the file back";
      } else {
        EXPECT_EQ(entry.original_first_line.value_or(""),
                  old_bytes.substr(0, old_bytes.find('\n') + 1))
            << "the old first line of " << relative << " is not on record";
      }
    }
    EXPECT_TRUE(unrecorded.empty())
        << unrecorded.size()
        << " rewritten files are in no manifest, the first: " << unrecorded.front();
  };
  family.describe = [&] { return files_state(now, old_tree, new_tree); };
  family.rename_folders = [&] { return session_folders(round); };
  family.renames = changed_files(old_tree, new_tree);
  family.follow_up = [&](int) {
    // Run again: it moves what is left and ends where an unkilled run ends.
    const auto again = run_unkilled(launch);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    expect_same(scan(round), new_tree, is_session_key, "migrate after a killed migrate");
    EXPECT_EQ(checked_threads(home / "state_5.sqlite"), new_rows);

    // Undo everything: restore every manifest left, newest first.
    for (const auto& manifest : manifests_newest_first(backups)) {
      const auto restored = test::run_helper(
          {"restore", "--manifest", manifest.string(), "--codex-home", home.string()});
      ASSERT_EQ(restored.exit_code, 0) << manifest << ": " << restored.err;
    }
    // Nothing was appended meanwhile: every conversation comes back byte for byte, but for the
    // spaces of the provider's slot a first switch adds; a later switch gives back every byte.
    const Tree undone = scan(round);
    for (const auto& [key, files] : old_tree.files) {
      if (!is_session_key(key)) continue;
      if (switched_before) {
        EXPECT_TRUE(only(undone, key) == files.front())
            << key.substr(kHome.size()) << " did not come back byte for byte";
      } else {
        EXPECT_EQ(test::without_slack(only(undone, key)), files.front())
            << key.substr(kHome.size()) << " did not come back but for its slot";
      }
    }
    EXPECT_EQ(checked_threads(home / "state_5.sqlite"), old_rows);
  };
  const Tally tally = run_rounds(family);
  // Kills among the batches, with part of the files rewritten, are the rounds that matter most.
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(tally.contains("some files changed") ? tally.at("some files changed") : 0, 0)
        << "no round was killed among the batches";
  }
}

TEST(KillMigrate, NothingIsLostAndEveryChangeCanBeUndone) {
  killed_migrate_loses_nothing(false);
}

TEST(KillMigrate, SwitchedInPlaceNothingIsLostAndEveryChangeCanBeUndone) {
  killed_migrate_loses_nothing(true);
}

TEST(KillRestore, NothingIsLostAndTheNextRunFinishes) {
  const WorkFolder work("restore");
  const auto pristine = work / "pristine";
  const auto round = work / "round";
  const auto home = round / "codex";
  const auto backups = round / "backups";

  // A migrated home, made in place so that its manifest names the round folder; a few of its
  // conversations were deleted since and stay deleted.
  write_history_home(home, kConversations);
  ASSERT_EQ(run_unkilled(in_small_batches(migrate_launch(home, backups))).exit_code, 0);
  const auto manifests = manifests_newest_first(backups);
  ASSERT_EQ(manifests.size(), 1u);
  auto manifest = read_manifest(manifests.front());
  ASSERT_TRUE(manifest) << manifest.error().text();
  ASSERT_GT(manifest->jsonl.size(), 20u);
  for (std::size_t i = 0; i < manifest->jsonl.size(); i += 20)
    std::filesystem::remove(home / manifest->jsonl[i].relative_path);
  copy_tree(round, pristine);
  const Launch launch = in_small_batches(
      {{"restore", "--manifest", manifests.front().string(), "--codex-home", home.string()}, {}});

  const Outcome outcome = unkilled_outcome(pristine, round, launch);
  const Tree& old_tree = outcome.old_tree;
  const Tree& new_tree = outcome.new_tree;
  const auto old_rows = checked_threads(pristine / "codex" / "state_5.sqlite");
  const auto new_rows = checked_threads(home / "state_5.sqlite");
  ASSERT_NE(old_rows, new_rows);

  Tree now;
  Family family;
  family.name = "restore";
  family.round = round;
  family.prepare = [&] { copy_tree(pristine, round); };
  family.launch = launch;
  family.check_killed = [&](int) {
    now = scan(round);
    expect_old_or_new(now, old_tree, new_tree);
    expect_no_session_lookalike(now);
    expect_old_or_new_rows(home / "state_5.sqlite", old_rows, new_rows);
  };
  family.describe = [&] { return files_state(now, old_tree, new_tree); };
  family.rename_folders = [&] { return session_folders(round); };
  family.renames = changed_files(old_tree, new_tree);
  family.follow_up = [&](int) {
    // A run killed after it had finished, while removing its backups, took the manifest with it:
    // there is nothing left to do.
    const bool finished = !std::filesystem::exists(manifests.front());
    const auto again = run_unkilled(launch);
    if (!finished) {
      ASSERT_EQ(again.exit_code, 0) << again.err;
    }
    expect_same(scan(round), new_tree, is_session_key, "restore after a killed restore");
    EXPECT_EQ(checked_threads(home / "state_5.sqlite"), new_rows);
  };
  const Tally tally = run_rounds(family);
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(tally.contains("some files changed") ? tally.at("some files changed") : 0, 0)
        << "no round was killed among the batches";
  }
}

}  // namespace
}  // namespace corvane::faults
