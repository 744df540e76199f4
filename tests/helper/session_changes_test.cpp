// `migrate` and `restore` beside another process that writes to the conversations: one that keeps
// a session file open for writing (as a running Codex does) makes both refuse before any change,
// naming it; a file appended to, archived, deleted or replaced while a run prepares it is never
// overwritten nor put back, and the run then takes back what it had changed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "history/live_writers.h"
#include "history/migrate.h"
#include "history/restore.h"
#include "history_fixture.h"

namespace corvane::test {
namespace {

const std::vector<ThreadRow> kRows = {{"o1", "openai", "gpt-4o"}, {"o2", "openai", "gpt-4o"}};
constexpr const char* kLine = "{\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_message\"}}\n";

// A process that opens a file for appending, writes a line, and keeps the descriptor until the
// stop file appears; then it writes a second line through the same descriptor and ends.
class Appender {
 public:
  Appender(const std::filesystem::path& file, const TempDir& dir)
      : ready_(dir / "appender-ready"),
        stop_(dir / "appender-stop"),
        child_("/bin/bash",
               {"-c",
                "exec 3>>\"$0\"; printf '%s' \"$1\" >&3; : > \"$2\"; "
                "while [ ! -e \"$3\" ]; do sleep 0.02 3>&-; done; printf '%s' \"$1\" >&3",
                file.string(), kLine, ready_.string(), stop_.string()}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(ready_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(ready_)) throw std::runtime_error("the appender never started");
  }
  pid_t pid() const { return child_.pid(); }
  int finish() {
    write_file(stop_, "");
    return child_.wait();
  }

 private:
  std::filesystem::path ready_;
  std::filesystem::path stop_;
  ChildProcess child_;
};

struct Home {
  CodexHome h;
  std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  std::filesystem::path a = h.write_session("sessions/2026/12/01/a.jsonl", openai);
  std::filesystem::path b = h.write_session("sessions/2026/12/01/b.jsonl", openai);
  std::filesystem::path c = h.write_session("sessions/2026/12/02/c.jsonl", openai);
  Home() { create_state_db(h.database, kRows); }

  ProcessResult migrate() const {
    return run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  }
  ProcessResult restore(const std::filesystem::path& manifest) const {
    return run_helper(
        {"restore", "--codex-home", h.home.string(), "--manifest", manifest.string()});
  }
};

TEST(SessionWriters, AProcessWritingAConversationStopsMigrateAndRestore) {
  for (const bool restoring : {false, true}) {
    SCOPED_TRACE(restoring ? "restore" : "migrate");
    Home home;
    std::filesystem::path manifest;
    if (restoring) {
      const ProcessResult migrated = home.migrate();
      ASSERT_EQ(migrated.exit_code, 0) << migrated.err;
      manifest = home.h.migration_dir() / "manifest.json";
    }
    const auto files = home.h.session_bytes();
    const auto rows = read_threads(home.h.database);

    Appender appender(home.b, home.h.dir);
    EXPECT_EQ(session_writers(home.h.home), (std::vector<SessionWriter>{{appender.pid(), "bash"}}));
    const ProcessResult refused = restoring ? home.restore(manifest) : home.migrate();
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Error: 会话文件正被其他进程写入（pid " +
                               std::to_string(appender.pid()) +
                               " bash），未做任何改动。请先退出这些 Codex 会话后重试。\n");
    EXPECT_EQ(appender.finish(), 0);

    // Nothing changed but the writer's two lines, both in the file under its name.
    auto expected = files;
    for (auto& [path, bytes] : expected)
      if (home.h.home / path == home.b) bytes += std::string(kLine) + kLine;
    EXPECT_EQ(home.h.session_bytes(), expected);
    EXPECT_EQ(read_threads(home.h.database), rows);

    // Once the writer is gone the run goes through, and the lines stay.
    const ProcessResult again = restoring ? home.restore(manifest) : home.migrate();
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(read_file(home.b).ends_with(std::string(kLine) + kLine));
    EXPECT_EQ(session_provider(home.b), restoring ? "openai" : "corvane");
  }
}

// What another process does to a file between the moment a run read it and the moment the run
// puts its new version in place (in this process, at the step before the swap).
struct Change {
  const char* name;
  std::function<void(const std::filesystem::path& file, const std::filesystem::path& home)> apply;
  // Whether the file is still at its path with the bytes a switch in place expects: the slot is
  // then written into it, and the change stays.
  bool taken_along_in_place = false;
};

const Change kChanges[] = {
    {"a line appended",
     [](const std::filesystem::path& file, const std::filesystem::path&) {
       write_file(file, read_file(file) + kLine);
     },
     true},
    {"archived",
     [](const std::filesystem::path& file, const std::filesystem::path& home) {
       std::filesystem::create_directories(home / "archived_sessions");
       std::filesystem::rename(file, home / "archived_sessions" / file.filename());
     }},
    {"deleted", [](const std::filesystem::path& file,
                   const std::filesystem::path&) { std::filesystem::remove(file); }},
    {"replaced by another file, as an atomic writer does",
     [](const std::filesystem::path& file, const std::filesystem::path&) {
       std::filesystem::path other = file;
       other += ".new";
       write_file(other, read_file(file));
       std::filesystem::rename(other, file);
     },
     true},
};

// Runs `run` with batches of two files, `change` applied to c.jsonl (the second batch) just before
// it would be swapped into place: the run fails saying nothing changed, and every file and row is
// as before the run with only the change applied (nothing put back, nothing twice).
void expect_change_is_kept(Home& home, const Change& change,
                           const std::function<Result<MigrationReport>()>& run) {
  // Every file as before the run, but c.jsonl (and where it went) as the change left it.
  const auto before = home.h.session_bytes();
  const std::string changed = home.c.lexically_relative(home.h.home).string();
  std::vector<std::pair<std::string, std::string>> expected;
  const auto rows = read_threads(home.h.database);
  Result<MigrationReport> result = MigrationReport{};
  {
    const FailingBatches batches(2, [&](BatchStep step, const std::filesystem::path& path) {
      if (step == BatchStep::kRename && path == home.c) {
        change.apply(home.c, home.h.home);
        expected = home.h.session_bytes();
        // The run's own temporary of c.jsonl is no file of the user's.
        std::erase_if(expected, [](const auto& file) { return file.first.contains(".tmp-"); });
        for (auto& [path, bytes] : expected)
          for (const auto& [old_path, old_bytes] : before)
            if (path == old_path && path != changed) bytes = old_bytes;
      }
      return Status{};
    });
    result = run();
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(
      result.error().text().contains("会话文件在处理期间被改动、归档或删除：" + home.c.string()))
      << result.error().text();
  EXPECT_TRUE(result.error().text().contains("未做任何改动")) << result.error().text();
  EXPECT_EQ(home.h.session_bytes(), expected);
  EXPECT_EQ(read_threads(home.h.database), rows);
}

TEST(SessionWriters, AFileChangedWhileMigrateRunsIsNeverOverwrittenNorPutBack) {
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.name);
    Home home;
    expect_change_is_kept(home, change, [&] {
      MigrationOptions options;
      options.codex_home = home.h.home;
      options.backup_root = home.h.backups;
      options.target = "corvane";
      options.sources = {"openai"};
      return migrate_provider_bucket(options);
    });
    EXPECT_TRUE(std::filesystem::is_empty(home.h.backups));
  }
}

TEST(SessionWriters, AFileChangedWhileRestoreRunsIsNeverOverwrittenNorPutBack) {
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.name);
    Home home;
    const ProcessResult migrated = home.migrate();
    ASSERT_EQ(migrated.exit_code, 0) << migrated.err;
    const auto manifest = home.h.migration_dir() / "manifest.json";
    if (!change.taken_along_in_place) {
      expect_change_is_kept(home, change,
                            [&] { return restore_provider_bucket(manifest, home.h.home); });
      EXPECT_TRUE(std::filesystem::exists(manifest));
      continue;
    }
    // Restore writes the provider's slot in place: the file is never replaced, so a line
    // appended or a file put in its place just before keeps its bytes, the old provider back.
    std::string changed;
    Result<MigrationReport> result = MigrationReport{};
    {
      const FailingBatches batches(2, [&](BatchStep step, const std::filesystem::path& path) {
        if (step == BatchStep::kRename && path == home.c) {
          change.apply(home.c, home.h.home);
          changed = read_file(home.c);
        }
        return Status{};
      });
      result = restore_provider_bucket(manifest, home.h.home);
    }
    ASSERT_TRUE(result.has_value()) << result.error().text();
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(without_slack(read_file(home.c)),
              without_slack(with_provider(changed, "corvane", "openai")));
  }
}

}  // namespace
}  // namespace corvane::test
