// `restore` through the real binary when it must not or cannot finish: manifests that are
// damaged or point elsewhere, a busy database, a failed batch step. Nothing is written, or the
// next run finishes.
#include <gtest/gtest.h>

#include <functional>

#include "history/migrate.h"
#include "history/restore.h"
#include "restore_fixture.h"

namespace corvane::test {
namespace {

// A batch step failing (in this process, batches of two files): the failure names the file or the
// folder it happened to and says that nothing changed, every file and row is as the migration left
// it, and the next run finishes: every file byte for byte as before the migration.
TEST(Restore, FailedBatchStepIsNamedAndTheNextRunFinishes) {
  const std::string names[] = {"sessions/2026/12/01/a.jsonl", "sessions/2026/12/01/b.jsonl",
                               "sessions/2026/12/01/c.jsonl", "sessions/2026/12/02/d.jsonl",
                               "sessions/2026/12/02/e.jsonl", "sessions/2026/12/02/f.jsonl"};
  struct Case {
    const char* name;
    BatchStep step;
    std::string failing;  // below the Codex home
    std::string error;    // {HOME}: the Codex home
    // Whether every first line was rewritten since (its slot gone), so that restore rewrites the
    // files whole in batches instead of writing their slots in place.
    bool slots_gone;
  };
  const std::string write_error =
      "还原失败，未做任何改动\n\nCaused by:\n    0: 处理会话文件失败：{HOME}/sessions/2026/12/02/"
      "d.jsonl\n    1: 写入失败：{HOME}/sessions/2026/12/02/d.jsonl: Input/output error (os error "
      "5)";
  const Case cases[] = {
      // Batches: a b, c d, e f. The second one's folder 02 fails its sync after both renames.
      {"folder sync after every rename of a batch", BatchStep::kFolderSync, "sessions/2026/12/02",
       "还原失败，未做任何改动\n\nCaused by:\n    写入失败：{HOME}/sessions/2026/12/02: "
       "Input/output error (os error 5)",
       true},
      {"rename in the middle of a batch", BatchStep::kRename, names[3], write_error, true},
      {"slot written in place in the middle", BatchStep::kRename, names[3], write_error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    for (const auto& name : names)
      h.add_session(name, kOpenaiSession);
    create_state_db(h.database, kRows);
    const auto originals = h.session_bytes();
    const auto manifest = migrate(h);
    if (c.slots_gone)
      for (const auto& name : names)
        write_file(h.home / name, without_slack(read_file(h.home / name)));
    const auto migrated = h.session_bytes();
    const auto migrated_rows = read_threads(h.database);

    Result<MigrationReport> result = MigrationReport{};
    {
      const FailingBatches failing(2, [&](BatchStep step, const std::filesystem::path& path) {
        return step == c.step && path == h.home / c.failing ? fail_system(EIO) : Status{};
      });
      result = restore_provider_bucket(manifest, h.home);
    }
    ASSERT_FALSE(result.has_value());
    std::string error = c.error;
    for (std::size_t at; (at = error.find("{HOME}")) != std::string::npos;)
      error.replace(at, 6, h.home.string());
    EXPECT_EQ(result.error().text(), error);
    // All or nothing: the files given back before the failure are taken back again, and the rows
    // were never changed.
    EXPECT_EQ(h.session_bytes(), migrated);
    EXPECT_EQ(read_threads(h.database), migrated_rows);

    const ProcessResult again = restore(h, manifest);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(without_slack(h.session_bytes()), originals);
    EXPECT_EQ(read_threads(h.database), kRows);
    EXPECT_FALSE(std::filesystem::exists(manifest.parent_path()));
  }
}

// Every kind of bad input fails with a clear message before anything is written: the session
// files, the database and the backup directory stay as they were.
TEST(Restore, BadInputWritesNothing) {
  const std::string schema = read_file(kCodexFixtures / "threads_schema.sql");
  const std::string without_model =
      std::string(schema).replace(schema.find(", model TEXT,"), 13, ",");
  using Arrange = std::function<void(CodexHome&, Ordered&, std::filesystem::path&)>;
  const auto entry = [](Ordered& m, const char* path) { m["jsonl"][0]["relative_path"] = path; };
  const auto old_session = "archived_sessions/2026/12/14/rollout-old.jsonl";
  const std::pair<Arrange, std::string> cases[] = {
      {[](CodexHome& h, Ordered&, std::filesystem::path& m) { m = h.dir / "missing.json"; },
       "无法读取迁移清单：{M}\n\nCaused by:\n    No such file or directory (os error 2)"},
      {[](CodexHome&, Ordered& m, std::filesystem::path&) { m = "not a manifest"; },
       "迁移清单无效：{M}\n\nCaused by:\n    清单不是 JSON 对象"},
      {[](CodexHome&, Ordered& m, std::filesystem::path&) { m.erase("target_provider"); },
       "迁移清单无效：{M}\n\nCaused by:\n    缺少字段 target_provider"},
      {[](CodexHome&, Ordered& m, std::filesystem::path&) { m["schema_version"] = "1"; },
       "迁移清单无效：{M}\n\nCaused by:\n    字段 schema_version 的类型不对"},
      {[](CodexHome&, Ordered& m, std::filesystem::path&) { m["state_rows"][1].erase("id"); },
       "迁移清单无效：{M}\n\nCaused by:\n    缺少字段 state_rows[1].id"},
      {[&](CodexHome&, Ordered& m, std::filesystem::path&) { entry(m, "/etc/passwd.jsonl"); },
       "清单中的路径不安全：/etc/passwd.jsonl"},
      {[&](CodexHome&, Ordered& m, std::filesystem::path&) {
         entry(m, "sessions/../../outside.jsonl");
       },
       "清单中的路径不安全：sessions/../../outside.jsonl"},
      {[&](CodexHome&, Ordered& m, std::filesystem::path&) { entry(m, "config.toml"); },
       "清单中的路径不安全：config.toml"},
      {[](CodexHome& h, Ordered& m, std::filesystem::path&) {
         m["codex_home"] = (h.home / "state_5.sqlite").string();
       },
       "清单中的目录不存在或不是目录：{HOME}/state_5.sqlite"},
      {[](CodexHome& h, Ordered& m, std::filesystem::path&) {
         m["backup_root"] = (h.dir / "nowhere").string();
       },
       "清单中的目录不存在或不是目录：{DIR}/nowhere"},
      {[&](CodexHome& h, Ordered& json, std::filesystem::path& m) {
         // The copy to recreate from lies, through a link, outside the backup directory.
         as_earlier_version(m, h.session_bytes());
         json = Ordered::parse(read_file(m));
         std::filesystem::remove(h.home / old_session);
         const auto copies = m.parent_path() / "jsonl/archived_sessions";
         std::filesystem::rename(copies, h.dir / "outside");
         std::filesystem::create_directory_symlink(h.dir / "outside", copies);
       },
       std::string("清单中的路径不安全：") + old_session},
      {[&](CodexHome& h, Ordered&, std::filesystem::path&) {
         write_file(h.home / old_session, "not json\n{}\n");
       },
       "处理会话文件失败：{HOME}/" + std::string(old_session) +
           "\n\nCaused by:\n    0: session_meta 不是有效 JSON\n    1: "
           "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
           "parsing value - invalid literal; last read: 'no'"},
      {[&](CodexHome& h, Ordered&, std::filesystem::path&) {
         std::filesystem::remove(h.home / old_session);
         std::filesystem::create_directories(h.home / old_session);
       },
       "处理会话文件失败：{HOME}/" + std::string(old_session) +
           "\n\nCaused by:\n    Is a directory (os error 21)"},
      {[](CodexHome& h, Ordered&, std::filesystem::path&) {
         std::filesystem::remove(h.database);
         write_file(h.database, std::string(8192, 'x'));
       },
       "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    file is not a database"},
      {[&](CodexHome& h, Ordered&, std::filesystem::path&) {
         std::filesystem::remove(h.database);
         create_state_db_with_schema(h.database, without_model);
       },
       "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    no such column: model"},
      {[](CodexHome& h, Ordered& m, std::filesystem::path&) {
         std::filesystem::create_directories(h.dir / "other");
         m["codex_home"] = (h.dir / "other").string();
       },
       "迁移清单不属于这个 Codex 目录：清单写的是 {DIR}/other，要还原的是 {HOME}"},
      {[](CodexHome& h, Ordered& m, std::filesystem::path&) {
         m["backup_root"] = h.backups.string();
       },
       "迁移清单中的备份目录不是清单所在的目录：{DIR}/backups"},
      {[](CodexHome&, Ordered& m, std::filesystem::path&) {
         // A manifest cannot put anything but the session header it recorded in front of a file.
         m["jsonl"][0]["original_first_line"] = "{\"type\":\"other\"}\n";
       },
       "清单中的原始首行无效：sessions/2026/12/15/rollout-openai.jsonl"},
      // Nor write anything into a slot but the two providers it names, within one sector.
      {[](CodexHome&, Ordered& m, std::filesystem::path&) {
         std::string before = m["jsonl"][0]["slot_before"];
         m["jsonl"][0]["slot_before"] = before.replace(0, 8, "\"x\":1,  ");
       },
       "清单中的首行位置无效：sessions/2026/12/15/rollout-openai.jsonl"},
      {[](CodexHome&, Ordered& m, std::filesystem::path&) { m["jsonl"][0]["slot_offset"] = 500; },
       "清单中的首行位置无效：sessions/2026/12/15/rollout-openai.jsonl"},
      {[](CodexHome&, Ordered& m, std::filesystem::path&) { m["jsonl"][0].erase("slot_after"); },
       "迁移清单无效：{M}\n\nCaused by:\n    缺少字段 jsonl[0].slot_after"},
  };
  for (const auto& [arrange, error] : cases) {
    SCOPED_TRACE(error);
    CodexHome h;
    std::filesystem::path manifest = migrated(h);
    Ordered json = Ordered::parse(read_file(manifest));
    arrange(h, json, manifest);
    if (manifest.filename() == "manifest.json") write_file(manifest, json.dump(2));
    const auto sessions = h.session_bytes();
    const std::string database = read_file(h.database);

    const ProcessResult result = restore(h, manifest);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    std::string expected = "Error: " + error + "\n";
    for (const auto& [mark, text] : {std::pair{std::string("{M}"), manifest.string()},
                                     {"{HOME}", h.home.string()},
                                     {"{DIR}", h.dir.path().string()}})
      if (const auto at = expected.find(mark); at != std::string::npos)
        expected.replace(at, mark.size(), text);
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(h.session_bytes(), sessions);
    EXPECT_EQ(read_file(h.database), database);
    EXPECT_FALSE(std::filesystem::exists(h.migration_dir() / "restore-before-restore"));
  }
}

// A restore works in the home it is given and the backup folder its manifest lies in, whatever
// the manifest names: the manifest of a copied home restores neither home, and links planted where
// the safety copy goes lead nowhere.
TEST(Restore, ConfinedToItsHomeAndBackupFolder) {
  {
    SCOPED_TRACE("the manifest of a copied home");
    CodexHome h;
    const auto manifest = migrated(h);
    const auto copy = h.dir / "copy";
    std::filesystem::create_directories(copy);
    std::filesystem::copy(h.home, copy / "codex", std::filesystem::copy_options::recursive);
    std::filesystem::copy(h.backups, copy / "backups", std::filesystem::copy_options::recursive);
    const auto copied_manifest = copy / "backups" / manifest.lexically_relative(h.backups);
    const auto sessions = h.session_bytes();
    const auto rows = read_threads(h.database);
    const ProcessResult result = run_helper({"restore", "--codex-home", (copy / "codex").string(),
                                             "--manifest", copied_manifest.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: 迁移清单不属于这个 Codex 目录：清单写的是 " + h.home.string() +
                              "，要还原的是 " + (copy / "codex").string() + "\n");
    EXPECT_EQ(h.session_bytes(), sessions);
    EXPECT_EQ(read_threads(h.database), rows);
    EXPECT_EQ(read_threads(copy / "codex/state_5.sqlite"), rows);
    EXPECT_TRUE(std::filesystem::exists(manifest));
  }
  {
    SCOPED_TRACE("a link planted as the safety folder");
    CodexHome h;
    const auto manifest = migrated(h);
    std::filesystem::create_directories(h.dir / "elsewhere");
    std::filesystem::create_directory_symlink(h.dir / "elsewhere",
                                              manifest.parent_path() / "restore-before-restore");
    const auto sessions = h.session_bytes();
    const ProcessResult result = restore(h, manifest);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: 无法创建目录：" +
                              (manifest.parent_path() / "restore-before-restore").string() +
                              "\n\nCaused by:\n    File exists (os error 17)\n");
    EXPECT_TRUE(std::filesystem::is_empty(h.dir / "elsewhere"));
    EXPECT_EQ(h.session_bytes(), sessions);
  }
  {
    SCOPED_TRACE("a link planted in the safety folder of an earlier run");
    CodexHome h;
    const auto manifest = migrated(h);
    const auto safety = manifest.parent_path() / "restore-before-restore";
    std::filesystem::create_directory(safety);
    std::filesystem::permissions(safety, std::filesystem::perms::owner_all);
    const auto victim = h.dir / "victim.sh";
    write_file(victim, "#!/bin/sh\n");
    std::filesystem::permissions(victim, std::filesystem::perms(0755));
    std::filesystem::create_symlink(victim, safety / "state_5.sqlite");
    const ProcessResult result = restore(h, manifest);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(victim), "#!/bin/sh\n");
    EXPECT_EQ(std::filesystem::status(victim).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(read_threads(h.database), kRows);
  }
}

TEST(Restore, TruncatedManifestIsRefused) {
  CodexHome h;
  const auto manifest = migrated(h);
  const std::string text = read_file(manifest);
  for (const std::size_t length : {std::size_t{0}, text.size() / 3, text.size() - 1}) {
    write_file(manifest, text.substr(0, length));
    const ProcessResult result = restore(h, manifest);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: 迁移清单无效：" + manifest.string() +
                                       "\n\nCaused by:\n    [json.exception.parse_error.101]"))
        << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(manifest.parent_path() / "restore-before-restore"));
}

// A manifest is read with bounds: one nested far deeper than any manifest is refused as soon as
// the depth is passed (not held whole first), one larger than any home's is refused unread.
TEST(Restore, ManifestBeyondItsBoundsIsRefused) {
  CodexHome h;
  const auto manifest = migrated(h);
  const std::string text = read_file(manifest);
  const std::size_t depth = 2'000'000;
  write_file(manifest, "{\"extra\": " + std::string(depth, '[') + std::string(depth, ']') + "," +
                           text.substr(1));
  ProcessResult result = restore(h, manifest);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: 迁移清单无效：" + manifest.string() +
                            "\n\nCaused by:\n    清单嵌套超过 4 层\n");

  write_file(manifest, text);
  std::filesystem::resize_file(manifest, (std::uintmax_t{1} << 30) + 1);  // sparse
  result = restore(h, manifest);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: 迁移清单无效：" + manifest.string() +
                            "\n\nCaused by:\n    清单大于 1073741824 字节\n");
  EXPECT_FALSE(std::filesystem::exists(manifest.parent_path() / "restore-before-restore"));
}

// Codex holding the database: 2 s are waited out; after 7 s the restore fails with the database
// error and neither rows nor session files have changed.
TEST(Restore, DatabaseHeldByAnotherProcess) {
  if (!DatabaseHolder::available()) GTEST_SKIP() << "the sqlite3 shell is not installed";
  for (const int held : {2, 7}) {
    SCOPED_TRACE(held);
    CodexHome h;
    const auto manifest = migrated(h);
    const auto rows = read_threads(h.database);
    const auto sessions = h.session_bytes();
    DatabaseHolder holder(h.database, held, h.dir);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = restore(h, manifest);
    const double waited = seconds_since(start);
    EXPECT_EQ(holder.wait(), 0);
    if (held == 2) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_GT(waited, 1.5);
      EXPECT_EQ(read_threads(h.database), kRows);
    } else {
      EXPECT_EQ(result.err, "Error: 还原失败，未做任何改动\n\nCaused by:\n    0: 状态数据库出错：" +
                                h.database.string() + "\n    1: database is locked\n");
      EXPECT_GT(waited, 4.5);
      EXPECT_EQ(read_threads(h.database), rows);
      EXPECT_EQ(h.session_bytes(), sessions);
    }
  }
}

}  // namespace
}  // namespace corvane::test
