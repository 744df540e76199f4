// `migrate`, and `restore` after it, on homes with one entry a real machine may have: an immutable
// conversation, a folder nobody may write in, a name near the length limit, a pipe or a link to
// nowhere named like a conversation, a name that is not UTF-8. Every run either refuses with
// nothing changed (every file and row as before it) or does all of its work: no conversation of
// the source provider is left behind but the odd entry, which stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "fault_homes.h"
#include "history/session_meta.h"
#include "home_tree.h"
#include "kill_rounds.h"
#include "process.h"
#include "session_slack.h"

namespace corvane::faults {
namespace {

bool is_session_key(const std::string& key) {
  return (key.starts_with("codex/sessions/") || key.starts_with("codex/archived_sessions/")) &&
         key.ends_with(".jsonl");
}

// The files with the spaces of every session file's provider slot taken out: a first switch adds
// them, and restore gives back all but them.
std::vector<std::string> unslacked(std::vector<std::string> files) {
  for (auto& bytes : files)
    bytes = test::without_slack(bytes);
  return files;
}

Tree unslacked(Tree tree) {
  for (auto& [key, files] : tree.files)
    if (is_session_key(key)) files = unslacked(std::move(files));
  return tree;
}

constexpr int kConversations = 16;

void chattr(const char* flag, const std::filesystem::path& path) {
  const auto result = test::run_process("/usr/bin/chattr", {flag, path.string()});
  if (result.exit_code != 0) throw std::runtime_error("chattr failed: " + result.err);
}

// The first conversation of the home filed under "openai".
std::filesystem::path first_openai(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "sessions"))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto meta = read_session_meta(file);
    if (meta && *meta && (*meta)->provider == "openai") return file;
  }
  throw std::runtime_error("no openai conversation");
}

// Regular session files whose first line names `provider`.
int filed_under(const std::filesystem::path& home, const std::string& provider) {
  int count = 0;
  for (const char* folder : {"sessions", "archived_sessions"})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / folder)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
      auto meta = read_session_meta(entry.path());
      count += meta && *meta && (*meta)->provider == provider ? 1 : 0;
    }
  return count;
}

struct Hostile {
  const char* name;
  // Makes the odd entry in the home (before migrate, or before restore); gives what undoes it.
  // `file` is a conversation of openai before the migration.
  std::function<std::function<void()>(const std::filesystem::path& file)> arrange;
  int odd_openai = 0;  // conversations of openai the entry keeps from moving
};

const Hostile kHostile[] = {
    {"immutable conversation",
     [](const std::filesystem::path& file) -> std::function<void()> {
       chattr("+i", file);
       return [file] { chattr("-i", file); };
     }},
    {"folder nobody may write in",
     [](const std::filesystem::path& file) -> std::function<void()> {
       const auto folder = file.parent_path();
       chattr("+i", folder);
       return [folder] { chattr("-i", folder); };
     }},
    {"name near the length limit",
     [](const std::filesystem::path& file) -> std::function<void()> {
       std::filesystem::rename(
           file, file.parent_path() / ("rollout-" + std::string(240, 'x') + ".jsonl"));
       return [] {};
     }},
    {"pipe named like a conversation",
     [](const std::filesystem::path& file) -> std::function<void()> {
       const auto pipe = file.parent_path() / "pipe.jsonl";
       if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
       return [] {};
     }},
    {"link to nowhere named like a conversation",
     [](const std::filesystem::path& file) -> std::function<void()> {
       std::filesystem::create_symlink("/nonexistent/x", file.parent_path() / "gone.jsonl");
       return [] {};
     }},
    {"name that is not UTF-8",
     [](const std::filesystem::path& file) -> std::function<void()> {
       std::filesystem::rename(file, file.parent_path() / std::string("caf\xe9.jsonl"));
       return [] {};
     },
     1},
};

struct Snapshot {
  Tree tree;
  std::vector<test::ThreadRow> rows;
};

Snapshot snapshot(const std::filesystem::path& round) {
  return {scan(round), checked_threads(round / "codex" / "state_5.sqlite")};
}

// A failed run changed nothing: every conversation and row as before, no manifest added.
void expect_unchanged(const std::filesystem::path& round, const Snapshot& before,
                      const test::ProcessResult& result) {
  EXPECT_TRUE(result.err.contains("未做任何改动")) << result.err;
  const Snapshot now = snapshot(round);
  expect_same(now.tree, before.tree, is_session_key, "a failed run");
  EXPECT_EQ(now.rows, before.rows);
  EXPECT_EQ(now.tree.manifests, before.tree.manifests);
}

TEST(HostileEntries, EveryRunChangesAllOrNothing) {
  const WorkFolder work("hostile");
  const auto round = work / "round";
  const auto home = round / "codex";
  const auto backups = round / "backups";
  const Launch migrate = migrate_launch(home, backups);
  // On a home switched before, every file has its provider's slot and is switched in place.
  for (const bool switched_before : {false, true})
    for (const Hostile& hostile : kHostile) {
      for (const bool before_restore : {false, true}) {
        SCOPED_TRACE(std::string(hostile.name) +
                     (before_restore ? ", made before restore" : ", made before migrate") +
                     (switched_before ? ", switched before" : ""));
        std::filesystem::remove_all(round);
        write_history_home(home, kConversations);
        if (switched_before) {
          ASSERT_EQ(run_unkilled(migrate).exit_code, 0);
          for (const auto& entry : std::filesystem::directory_iterator(backups)) {
            const auto restored =
                test::run_helper({"restore", "--codex-home", home.string(), "--manifest",
                                  (entry.path() / "manifest.json").string()});
            ASSERT_EQ(restored.exit_code, 0) << restored.err;
          }
          std::filesystem::remove_all(backups);
        }
        const Snapshot pristine = snapshot(round);
        const auto chosen = first_openai(home);
        std::function<void()> undo = [] {};
        if (!before_restore) undo = hostile.arrange(chosen);
        const Snapshot before = snapshot(round);

        const auto migrated = run_unkilled(migrate);
        ASSERT_TRUE(migrated.exit_code == 0 || migrated.exit_code == 1) << migrated.err;
        if (migrated.exit_code == 1) {
          expect_unchanged(round, before, migrated);
          undo();
          continue;
        }
        EXPECT_EQ(filed_under(home, "openai"), before_restore ? 0 : hostile.odd_openai)
            << migrated.out;
        for (const auto& row : checked_threads(home / "state_5.sqlite"))
          EXPECT_NE(row.provider, "openai") << row.id;
        if (before_restore) undo = hostile.arrange(chosen);

        const Snapshot migrated_state = snapshot(round);
        std::filesystem::path manifest;
        for (const auto& entry : std::filesystem::directory_iterator(backups))
          manifest = entry.path() / "manifest.json";
        const auto restored = test::run_helper(
            {"restore", "--codex-home", home.string(), "--manifest", manifest.string()});
        ASSERT_TRUE(restored.exit_code == 0 || restored.exit_code == 1) << restored.err;
        if (restored.exit_code == 1) {
          expect_unchanged(round, migrated_state, restored);
        } else {
          // Every conversation and row as before the migration (the odd entry as it was made).
          undo();
          undo = [] {};
          const Snapshot now = snapshot(round);
          EXPECT_EQ(now.rows, pristine.rows);
          if (!before_restore) {
            expect_same(unslacked(now.tree), unslacked(before.tree), is_session_key,
                        "a restore after the migration");
          } else {
            // A conversation renamed since the migration is no longer the manifest's to restore.
            for (const auto& [key, files] : now.tree.files) {
              const auto old = pristine.tree.files.find(key);
              if (is_session_key(key) && old != pristine.tree.files.end()) {
                EXPECT_EQ(unslacked(files), unslacked(old->second)) << key;
              }
            }
          }
        }
        undo();
      }
    }
}

}  // namespace
}  // namespace corvane::faults
