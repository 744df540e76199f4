// A folder's files as the fault checks see them: bytes by path, stamped names folded together,
// the helper's temporaries and the databases set apart.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state_db.h"

namespace corvane::faults {

// Files by key; a key is the relative path with every run stamp replaced by "#"
// (`config.toml.corvane-backup-#`, `provider-migration-#`, `auth.json.corvane-removed-#`), so
// files of one kind from different runs compare. The bytes of all files with one key, sorted.
using Files = std::map<std::string, std::vector<std::string>>;

struct Tree {
  Files files;
  // Temporaries of the atomic writer (`*.tmp-<pid>-<stamp>`) and locks set aside while broken.
  std::vector<std::filesystem::path> leftovers;
  // SQLite databases and their side files (compared by content, not bytes), and manifests
  // (they hold run stamps).
  std::vector<std::filesystem::path> databases;
  std::vector<std::filesystem::path> manifests;
  bool lock_present = false;
};

Tree scan(const std::filesystem::path& root);

// Copies a folder (files keep their modes); the target is replaced.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Every key holds, as a whole, what it held before (`old_tree`) or what an unkilled run leaves
// (`new_tree`), or one of the `also` states; a key missing on one side counts as "no file".
void expect_old_or_new(
    const Tree& now, const Tree& old_tree, const Tree& new_tree,
    const std::map<std::string, std::vector<std::vector<std::string>>>& also = {});

// The keys that `pick` selects hold the same files in both trees.
void expect_same(const Tree& now, const Tree& clean,
                 const std::function<bool(const std::string&)>& pick, const std::string& what);

// No temporary of the atomic writer could be taken for a conversation.
void expect_no_session_lookalike(const Tree& tree);

// Sets the lock's modification time `seconds` into the past, as if the user came back that much
// later; false when there is no lock.
bool age_lock(const std::filesystem::path& codex_home, int seconds);

// "ok" for a sound database.
std::string integrity(const std::filesystem::path& database);

// The database's `threads` rows are `old_rows` or `new_rows` (a gtest check).
void expect_old_or_new_rows(const std::filesystem::path& database,
                            const std::vector<test::ThreadRow>& old_rows,
                            const std::vector<test::ThreadRow>& new_rows);

// Rows of `threads` ordered by id; the database must pass the integrity check first.
std::vector<test::ThreadRow> checked_threads(const std::filesystem::path& database);

}  // namespace corvane::faults
