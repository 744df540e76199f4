/*
 * Turns a folder into a value that can be compared and reports through gtest where two such values
 * differ. `scan` sorts the regular files by name into a Tree that holds copies of their bytes, so
 * it stays usable after `copy_tree` replaces the folder. The key-by-key checks look at `files`
 * alone; databases are judged by their rows, read after an integrity check. Differences are
 * recorded as non-fatal failures, so one call can report several keys.
 */
#include "home_tree.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "process.h"

namespace corvane::faults {
namespace {

// `folded` replaces a stamp only behind one of these prefixes; a stamped name missing here keeps
// its digits, and its files from two runs land under different keys.
constexpr std::array<std::string_view, 5> kStampedPrefixes = {
    "config.toml.corvane-backup-", "config.toml.corvane-failed-",
    "config.toml.corvane-native-switch-", "auth.json.corvane-removed-", "provider-migration-"};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// `name.tmp-<pid>-<stamp>`: the atomic writer's temporary.
bool is_temporary(std::string_view name) {
  // "config.toml.tmp-812-99" leaves "812-99", split into "812" and "99". Without the second
  // number, or with anything after it, the name counts as an ordinary file.
  const std::size_t at = name.rfind(".tmp-");
  if (at == std::string_view::npos) return false;
  const std::string_view rest = name.substr(at + 5);
  const std::size_t dash = rest.find('-');
  return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
         all_digits(rest.substr(dash + 1));
}

// Works on one path component: "provider-migration-17" becomes "provider-migration-#", while
// "provider-migration-17b" stays as it is.
std::string folded(const std::string& part) {
  for (const std::string_view prefix : kStampedPrefixes)
    if (part.starts_with(prefix) && all_digits(std::string_view(part).substr(prefix.size())))
      return std::string(prefix) + "#";
  return part;
}

std::string shown(const std::vector<std::string>& files) {
  if (files.empty()) return "(no file)";
  std::string out;
  for (const auto& bytes : files)
    out += "[" + std::to_string(bytes.size()) + " bytes: " + bytes.substr(0, 160) + "] ";
  return out;
}

// `at` returns a reference, so the answer for a missing key has to outlive the call. `scan` never
// stores an empty list, so an empty one means "no file".
const std::vector<std::string> kNothing;

const std::vector<std::string>& at(const Files& files, const std::string& key) {
  const auto found = files.find(key);
  return found == files.end() ? kNothing : found->second;
}

}  // namespace

Tree scan(const std::filesystem::path& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Pipes and links to nowhere have no bytes to compare (and reading a pipe would block).
    if (entry.is_directory() || !entry.is_regular_file()) continue;
    const std::filesystem::path relative = entry.path().lexically_relative(root);
    const std::string name = relative.filename().string();
    // Tested first, since the database test goes by prefix: "state_5.sqlite.tmp-1-2" is a
    // leftover, not a database.
    if (is_temporary(name) || name.starts_with(".corvane-config.lock.stale-")) {
      tree.leftovers.push_back(relative);
    } else if (name.starts_with("state_5.sqlite")) {
      tree.databases.push_back(relative);
    } else if (name == "manifest.json") {
      tree.manifests.push_back(relative);
    } else if (name == ".corvane-config.lock") {
      tree.lock_present = true;
    } else {
      // Each component is folded, so files inside a stamped folder get matching keys too.
      std::string key;
      for (const auto& part : relative)
        key += (key.empty() ? "" : "/") + folded(part.string());
      tree.files[key].push_back(test::read_file(entry.path()));
    }
  }
  // Directory order is unspecified and vectors compare in order, so files sharing a key need a
  // fixed one.
  for (auto& [key, files] : tree.files)
    std::sort(files.begin(), files.end());
  return tree;
}

void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The target goes first, as a plain copy fails on files that exist and would keep extra ones.
  // `from` must therefore not lie inside `to`.
  std::filesystem::remove_all(to);
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// Each key is judged alone, so a home with some keys old and others new passes; a caller that
// needs all or nothing must compare whole trees.
void expect_old_or_new(const Tree& now, const Tree& old_tree, const Tree& new_tree,
                       const std::map<std::string, std::vector<std::vector<std::string>>>& also) {
  std::vector<std::string> keys;
  // Keys come from all three trees, so a file that vanished or newly appeared is checked as well.
  for (const Files* files : {&now.files, &old_tree.files, &new_tree.files})
    for (const auto& [key, ignored] : *files)
      keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const auto& key : keys) {
    const auto& current = at(now.files, key);
    if (current == at(old_tree.files, key) || current == at(new_tree.files, key)) continue;
    // Lists in `also` must be sorted, as those from `scan` are, or they cannot match.
    if (const auto extra = also.find(key);
        extra != also.end() &&
        std::find(extra->second.begin(), extra->second.end(), current) != extra->second.end())
      continue;
    ADD_FAILURE() << key << " is neither its old nor its new state: " << shown(current)
                  << "\n  old: " << shown(at(old_tree.files, key))
                  << "\n  new: " << shown(at(new_tree.files, key));
  }
}

void expect_same(const Tree& now, const Tree& clean,
                 const std::function<bool(const std::string&)>& pick, const std::string& what) {
  // Walking both maps catches a file present on one side only.
  for (const Files* files : {&now.files, &clean.files})
    for (const auto& [key, ignored] : *files)
      if (pick(key) && at(now.files, key) != at(clean.files, key))
        ADD_FAILURE() << what << ": " << key
                      << " differs from an unkilled run's: " << shown(at(now.files, key))
                      << "\n  unkilled: " << shown(at(clean.files, key));
}

void expect_no_session_lookalike(const Tree& tree) {
  for (const auto& leftover : tree.leftovers)
    EXPECT_NE(leftover.extension(), ".jsonl") << leftover << " would be read as a conversation";
}

bool age_lock(const std::filesystem::path& codex_home, int seconds) {
  const std::filesystem::path lock = codex_home / ".corvane-config.lock";
  struct stat status {};
  if (::lstat(lock.c_str(), &status) != 0) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Only whole seconds are subtracted, so the nanoseconds stay in range.
  const timespec then{now.tv_sec - seconds, now.tv_nsec};
  const timespec times[2] = {then, then};
  if (::utimensat(AT_FDCWD, lock.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    ADD_FAILURE() << "cannot age " << lock;
  return true;
}

std::string integrity(const std::filesystem::path& database) {
  sqlite3* raw = nullptr;
  // Read-only mode does not create a missing database; that is reported as "cannot open".
  const int opened = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before the result
  // is looked at.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
  if (opened != SQLITE_OK) return "cannot open: " + std::string(sqlite3_errstr(opened));
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
    return "cannot check: " + std::string(sqlite3_errmsg(raw));
  std::string answer;
  int rc;
  // A sound database gives the single row "ok"; otherwise the rows describe problems and are
  // joined with "; ".
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    answer += (answer.empty() ? "" : "; ") +
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  // The suffix keeps a check that broke off from ever equalling "ok".
  if (rc != SQLITE_DONE) answer += " (stopped: " + std::string(sqlite3_errmsg(raw)) + ")";
  sqlite3_finalize(statement);
  return answer;
}

std::vector<test::ThreadRow> checked_threads(const std::filesystem::path& database) {
  // A failed check is recorded and the rows are still read.
  EXPECT_EQ(integrity(database), "ok") << database;
  return test::read_threads(database);
}

void expect_old_or_new_rows(const std::filesystem::path& database,
                            const std::vector<test::ThreadRow>& old_rows,
                            const std::vector<test::ThreadRow>& new_rows) {
  // The list is compared as a whole, so a mix of old and new rows fails.
  const auto rows = checked_threads(database);
  EXPECT_TRUE(rows == old_rows || rows == new_rows) << "threads are neither old nor new";
}

}  // namespace corvane::faults
