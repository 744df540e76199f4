// `migrate` on real Codex homes when something fails: bad input, a busy database, a full disk, a
// failed batch step or undo. Every file and row stays as it was, or the error says how to get
// them back.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "history/migrate.h"
#include "history_fixture.h"
#include "migrate_fixture.h"
#include "session_slack.h"

namespace corvane::test {
namespace {

// Bad input fails before anything changes: no session file rewritten, no row touched, no manifest.
TEST(Migrate, BadInputChangesNothing) {
  const std::string schema = read_file(kCodexFixtures / "threads_schema.sql");
  const std::string without_model =
      std::string(schema).replace(schema.find(", model TEXT,"), 13, ",");
  struct Case {
    const char* name;
    std::function<void(CodexHome&)> arrange;
    std::string error;  // {HOME} stands for the Codex home
  };
  const Case cases[] = {
      {"database that is not SQLite",
       [](CodexHome& h) { write_file(h.database, "SQLite format 2\n" + std::string(4000, 'x')); },
       "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    file is not a database"},
      {"threads table without model",
       [&](CodexHome& h) {
         create_state_db_with_schema(h.database, without_model);
         insert_bare_thread(h.database, "openai");
       },
       "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    no such column: model"},
      {"session_meta without payload",
       [](CodexHome& h) { h.write_session("sessions/b.jsonl", "{\"type\":\"session_meta\"}\n"); },
       "处理会话文件失败：{HOME}/sessions/b.jsonl\n\nCaused by:\n    session_meta 缺少 payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    h.add_session("sessions/a.jsonl", kOpenaiSession);
    c.arrange(h);
    const auto sessions = h.session_bytes();
    const std::string database = database_bytes(h);
    const std::vector<std::string> args =
        with_gateway_models({"--target", "corvane", "--sources", "openai"});
    const ProcessResult result = run_helper(h.migrate_args(args));
    EXPECT_EQ(result.exit_code, 1);
    std::string expected = "Error: " + c.error + "\n";
    expected.replace(expected.find("{HOME}"), 6, h.home.string());
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(h.session_bytes(), sessions);
    EXPECT_EQ(database_bytes(h), database);
    EXPECT_FALSE(std::filesystem::exists(h.backups));
  }
}

// Codex holding the database: 2 s are waited out; 7 s exceed the 5 s timeout and the migration
// fails with the database's error, leaving sessions, rows and manifest as they were.
TEST(Migrate, DatabaseHeldByAnotherProcess) {
  if (!DatabaseHolder::available()) GTEST_SKIP() << "the sqlite3 shell is not installed";
  for (const int held : {2, 7}) {
    SCOPED_TRACE(held);
    CodexHome h;
    const auto session = h.add_session("sessions/a.jsonl", kOpenaiSession);
    const std::vector<ThreadRow> rows = {{"o1", "openai", "gpt-4o"}};
    create_state_db(h.database, rows);
    DatabaseHolder holder(h.database, held, h.dir);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> args =
        with_gateway_models({"--target", "corvane", "--sources", "openai"});
    const ProcessResult result = run_helper(h.migrate_args(args));
    const double waited = seconds_since(start);
    EXPECT_EQ(holder.wait(), 0);
    if (held == 2) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_GT(waited, 1.5);
      EXPECT_EQ(read_threads(h.database),
                (std::vector<ThreadRow>{{"o1", "corvane", "gpt-5.6-terra"}}));
      EXPECT_EQ(session_provider(session), "corvane");
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, "Error: 迁移失败，未做任何改动\n\nCaused by:\n    0: 状态数据库出错：" +
                                h.database.string() + "\n    1: database is locked\n");
      EXPECT_GT(waited, 4.5);
      EXPECT_EQ(read_threads(h.database), rows);
      EXPECT_EQ(read_file(session), read_file(kCodexFixtures / kOpenaiSession));
      EXPECT_TRUE(std::filesystem::is_empty(h.backups));
    }
  }
}

// A session file that cannot be written after others were (a full disk, a file-size limit): the
// run takes back what it had changed, says so, and leaves no backup directory.
TEST(Migrate, FailurePartwayChangesNothing) {
  CodexHome h;
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  const auto small = h.add_session("sessions/a.jsonl", kOpenaiSession);
  std::string large = openai;
  while (large.size() < 3'000'000)
    large += after_first_line(openai);
  const auto big = h.write_session("sessions/b.jsonl", large);
  const std::vector<ThreadRow> rows = {{"o1", "openai", "gpt-4o"}};
  create_state_db(h.database, rows);

  // Files may grow to 2 MB in this run; the oversized write fails with EFBIG instead of a signal.
  std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 2048; exec \"$0\" \"$@\"",
                                   CORVANE_HELPER_BINARY};
  for (const auto& arg : h.migrate_args({"--target", "corvane", "--sources", "openai"}))
    args.push_back(arg);
  const ProcessResult result = run_process("/bin/bash", args);
  ASSERT_EQ(result.exit_code, 1) << result.out;
  EXPECT_EQ(result.err, "Error: 迁移失败，未做任何改动\n\nCaused by:\n    0: 处理会话文件失败：" +
                            big.string() + "\n    1: 写入失败：" + big.string() +
                            ": File too large (os error 27)\n");
  EXPECT_EQ(read_file(small), openai);
  EXPECT_EQ(read_file(big), large);
  EXPECT_EQ(read_threads(h.database), rows);
  EXPECT_TRUE(std::filesystem::is_empty(h.backups));
}

// A batch step failing (in this process, batches of two files) after earlier batches are in
// place: the failure names the file or the folder it happened to, every file and row is back as
// it was (a file moved to the target by someone else meanwhile stays so), and no manifest stays.
TEST(Migrate, FailedBatchStepTakesEverythingBack) {
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  const std::string migrated = *rewrite_session_meta_if_provider(openai, "openai", "corvane");
  const std::string names[] = {"sessions/2026/12/01/a.jsonl", "sessions/2026/12/01/b.jsonl",
                               "sessions/2026/12/01/c.jsonl", "sessions/2026/12/02/d.jsonl",
                               "sessions/2026/12/02/e.jsonl", "sessions/2026/12/02/f.jsonl"};
  using Hook = std::function<Status(CodexHome&, BatchStep, const std::filesystem::path&)>;
  struct Case {
    const char* name;
    Hook hook;
    std::string cause;                    // under the failure's first line; {HOME}: the Codex home
    std::set<std::string> moved_on = {};  // given to the target meanwhile, by someone else
  };
  const Case cases[] = {
      // Batches: a b, c d, e f. The second one's folder 02 fails its sync after both renames.
      {"folder sync after every rename of a batch",
       [](CodexHome& h, BatchStep step, const std::filesystem::path& path) -> Status {
         if (step == BatchStep::kFolderSync && path == h.home / "sessions/2026/12/02")
           return fail_system(EIO);
         return {};
       },
       "写入失败：{HOME}/sessions/2026/12/02: Input/output error (os error 5)"},
      // c is moved to the target before its batch (d e) is written, so it is not rewritten; the
      // rename of d then fails.
      {"rename after a file that moved on since it was planned",
       [&](CodexHome& h, BatchStep step, const std::filesystem::path& path) -> Status {
         if (step == BatchStep::kRename && path == h.home / names[0])
           write_file(h.home / names[2], migrated);
         if (step == BatchStep::kRename && path == h.home / names[3]) return fail_system(EIO);
         return {};
       },
       "0: 处理会话文件失败：{HOME}/sessions/2026/12/02/d.jsonl\n    1: 写入失败："
       "{HOME}/sessions/2026/12/02/d.jsonl: Input/output error (os error 5)",
       {names[2]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    for (const auto& name : names)
      h.write_session(name, openai);
    const std::vector<ThreadRow> rows = {{"o1", "openai", "gpt-4o"}};
    create_state_db(h.database, rows);

    Result<MigrationReport> result = MigrationReport{};
    {
      const FailingBatches failing(2, [&](BatchStep step, const std::filesystem::path& path) {
        return c.hook(h, step, path);
      });
      MigrationOptions options;
      options.codex_home = h.home;
      options.backup_root = h.backups;
      options.target = "corvane";
      options.sources = {"openai"};
      result = migrate_provider_bucket(options);
    }
    ASSERT_FALSE(result.has_value());
    std::string cause = c.cause;
    for (std::size_t at; (at = cause.find("{HOME}")) != std::string::npos;)
      cause.replace(at, 6, h.home.string());
    EXPECT_EQ(result.error().text(), "迁移失败，未做任何改动\n\nCaused by:\n    " + cause);
    for (const auto& name : names)
      EXPECT_EQ(read_file(h.home / name), c.moved_on.contains(name) ? migrated : openai) << name;
    EXPECT_EQ(read_threads(h.database), rows);
    EXPECT_TRUE(std::filesystem::is_empty(h.backups));
  }
}

// When even taking the changes back fails (here a folder that became immutable in the middle of
// the run), the error names the manifest and the exact restore command, and that command puts
// every file and row back (a file rewritten whole keeps the slack of its provider's slot, as after
// any first switch and its restore).
TEST(Migrate, AnUndoThatFailsNamesTheRestoreCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  const std::string names[] = {"sessions/2026/12/01/a.jsonl", "sessions/2026/12/01/b.jsonl",
                               "sessions/2026/12/01/c.jsonl", "sessions/2026/12/02/d.jsonl"};
  CodexHome h;
  for (const auto& name : names)
    h.write_session(name, openai);
  const std::vector<ThreadRow> rows = {{"o1", "openai", "gpt-4o"}};
  create_state_db(h.database, rows);
  const auto folder = h.home / "sessions/2026/12/01";
  const auto chattr = [&](const char* flag) {
    ASSERT_EQ(run_process("/usr/bin/chattr", {flag, folder.string()}).exit_code, 0);
  };

  Result<MigrationReport> result = MigrationReport{};
  {
    // Batches: a b, c d. Once c is in place, its folder turns immutable and d fails.
    const FailingBatches failing(2,
                                 [&](BatchStep step, const std::filesystem::path& path) -> Status {
                                   if (step == BatchStep::kRename && path == h.home / names[3]) {
                                     chattr("+i");
                                     return fail_system(EIO);
                                   }
                                   return Status{};
                                 });
    MigrationOptions options;
    options.codex_home = h.home;
    options.backup_root = h.backups;
    options.target = "corvane";
    options.sources = {"openai"};
    result = migrate_provider_bucket(options);
  }
  chattr("-i");
  ASSERT_FALSE(result.has_value());
  const auto manifest = h.migration_dir() / "manifest.json";
  const std::string command =
      "corvane-helper restore --codex-home " + h.home.string() + " --manifest " + manifest.string();
  EXPECT_TRUE(result.error().text().starts_with("迁移失败，且未能撤销已做的改动（"))
      << result.error().text();
  EXPECT_TRUE(result.error().text().contains("可运行 " + command + " 撤销"))
      << result.error().text();
  EXPECT_EQ(read_threads(h.database), rows);

  const ProcessResult restored =
      run_helper({"restore", "--codex-home", h.home.string(), "--manifest", manifest.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  for (const auto& name : names)
    EXPECT_EQ(test::without_slack(read_file(h.home / name)), openai) << name;
  EXPECT_EQ(read_threads(h.database), rows);
}

}  // namespace
}  // namespace corvane::test
