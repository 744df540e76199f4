// `migrate --all-sources` through the real binary on real Codex homes: the sources it finds, and
// the homes it cannot examine.
#include <gtest/gtest.h>

#include <functional>

#include "history_fixture.h"
#include "migrate_fixture.h"

namespace corvane::test {
namespace {

// --all-sources: the sources are every provider of the session files and of the rows other than
// the target, in byte order; a dry run names them and changes nothing; with nothing to move there
// is no run and no manifest; it cannot be given with --sources.
TEST(Migrate, AllSourcesTakesEveryOtherProviderFound) {
  // The providers are spread so that looking in one place alone would miss some: ollama is only in
  // a row, anthropic only in an archived session file, openai in both. Their union without the
  // target corvane, sorted, is the list in found.
  const std::vector<ThreadRow> rows = {
      {"c1", "corvane", "gpt-5.6-terra"}, {"l1", "ollama", "llama9"}, {"o1", "openai", "gpt-4o"}};
  const auto arrange = [&](CodexHome& h) {
    h.add_session("sessions/2026/12/15/openai.jsonl", kOpenaiSession);
    h.add_session("sessions/2026/12/15/corvane.jsonl", kCorvaneSession);
    h.write_session("archived_sessions/anthropic.jsonl",
                    "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"anthropic\"}}\n");
    create_state_db(h.database, rows);
  };
  const Ordered found = {"anthropic", "ollama", "openai"};

  {
    SCOPED_TRACE("dry run");
    CodexHome h;
    arrange(h);
    const auto sessions = h.session_bytes();
    const ProcessResult dry =
        run_helper(h.migrate_args({"--target", "corvane", "--all-sources", "--dry-run"}));
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    const Ordered report = Ordered::parse(dry.out);
    EXPECT_EQ(report["source_providers"], found);
    // Three, not four: the rows hold corvane, ollama and openai, while anthropic has no row.
    EXPECT_EQ(report["before"]["state_provider_counts"].size(), 3u);
    EXPECT_FALSE(report.contains("not_examined"));
    EXPECT_EQ(h.session_bytes(), sessions);
    EXPECT_EQ(read_threads(h.database), rows);
    EXPECT_FALSE(std::filesystem::exists(h.backups));
  }
  {
    SCOPED_TRACE("real run, then restore");
    CodexHome h;
    arrange(h);
    const auto sessions = h.session_bytes();
    const ProcessResult real = run_helper(h.migrate_args({"--target", "corvane", "--all-sources"}));
    ASSERT_EQ(real.exit_code, 0) << real.err;
    const Ordered report = Ordered::parse(real.out);
    EXPECT_EQ(report["source_providers"], found);
    // The openai and anthropic files change and the corvane file already has the target; of the
    // rows, l1 and o1 change. With the untouched file, that makes the count of 3 sessions below.
    EXPECT_EQ(report["jsonl_files_changed"], 2);
    EXPECT_EQ(report["state_rows_changed"], 2);
    EXPECT_EQ(report["after"]["session_provider_counts"],
              Ordered::parse(R"([{"provider":"corvane","count":3}])"));
    // Only the provider moves. The command lists no available models, so llama9 and gpt-4o stay as
    // they were.
    EXPECT_EQ(read_threads(h.database), (std::vector<ThreadRow>{{"c1", "corvane", "gpt-5.6-terra"},
                                                                {"l1", "corvane", "llama9"},
                                                                {"o1", "corvane", "gpt-4o"}}));
    const auto manifest = h.migration_dir() / "manifest.json";
    EXPECT_EQ(Ordered::parse(read_file(manifest))["source_providers"], found);
    const ProcessResult restored =
        run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(read_threads(h.database), rows);
    // A session file that was rewritten whole can keep slack after a restore, so the bytes are
    // compared without it. The loop edits this copy in place through the reference.
    auto back = h.session_bytes();
    for (auto& [name, bytes] : back)
      bytes = without_slack(bytes);
    EXPECT_EQ(back, sessions);
  }

  struct Quiet {
    const char* name;
    bool home;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // A missing home counts as having no sources and succeeds, but the same command with
  // --available-models fails. The empty err strings are checked too: a successful run must print
  // nothing on stderr.
  const Quiet quiet[] = {
      {"nothing but the target", true, {"--target", "corvane", "--all-sources"}, 0, ""},
      {"no home", false, {"--target", "corvane", "--all-sources"}, 0, ""},
      {"no home, with models",
       false,
       {"--target", "corvane", "--all-sources", "--available-models", "gpt-5.6-terra"},
       1,
       "Error: Codex 目录不存在：{HOME}\n"},
      {"with --sources",
       true,
       {"--target", "corvane", "--all-sources", "--sources", "openai"},
       1,
       "Error: --sources 与 --all-sources 不能同时给出\n"},
  };
  for (const auto& c : quiet) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    if (c.home) {
      h.add_session("sessions/a.jsonl", kCorvaneSession);
      create_state_db(h.database, {{"c1", "corvane", "gpt-4o"}});
    } else {
      std::filesystem::remove_all(h.home);
    }
    const auto sessions = h.session_bytes();
    const ProcessResult result = run_helper(h.migrate_args(c.args));
    EXPECT_EQ(result.exit_code, c.exit_code);
    std::string err = c.err;
    if (const auto at = err.find("{HOME}"); at != std::string::npos)
      err.replace(at, 6, h.home.string());
    EXPECT_EQ(result.err, err);
    if (c.exit_code == 0) {
      const Ordered report = Ordered::parse(result.out);
      EXPECT_TRUE(report["manifest"].is_null());
      EXPECT_EQ(report["source_providers"], Ordered::array());
      EXPECT_EQ(report["after"], report["before"]);
    }
    EXPECT_EQ(h.session_bytes(), sessions);
    if (c.home) {
      EXPECT_EQ(read_threads(h.database), (std::vector<ThreadRow>{{"c1", "corvane", "gpt-4o"}}));
    }
    EXPECT_FALSE(std::filesystem::exists(h.backups));
  }
}

// --all-sources on a home it cannot examine (the scan or the count of the rows fails) changes
// nothing and succeeds with the cause in "not_examined"; a failure after the sources are known
// fails the run as ever, and every file and row is as it was.
TEST(Migrate, AllSourcesOnAHomeThatFailsChangesNothing) {
  const std::string schema = read_file(kCodexFixtures / "threads_schema.sql");
  // 13 is the length of ", model TEXT,", which a single comma replaces so that the column list
  // stays well formed. If the schema no longer held that text, find would give npos and replace
  // would throw, so the case cannot quietly run with a complete table.
  const std::string without_model =
      std::string(schema).replace(schema.find(", model TEXT,"), 13, ",");
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  std::string large = openai;
  // Grows to at least 3,000,000 bytes, past the 2,097,152 (2048 blocks of 1024) that the shell's
  // file limit allows below.
  while (large.size() < 3'000'000)
    large += after_first_line(openai);
  struct Case {
    const char* name;
    std::function<void(CodexHome&)> arrange;
    bool examined;      // else the cause is in "not_examined" and the run succeeds
    std::string cause;  // {HOME} stands for the Codex home
    bool size_limit = false;
  };
  // The expected texts have two forms because they are read from two places: the bare cause from
  // the report's "not_examined", and the whole of stderr, with "Error: " and a final line break,
  // for a run that fails.
  const Case cases[] = {
      {"database that is not SQLite",
       [](CodexHome& h) { write_file(h.database, "SQLite format 2\n" + std::string(4000, 'x')); },
       false, "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    file is not a database"},
      {"session_meta without payload",
       [](CodexHome& h) {
         create_state_db(h.database, {{"o1", "openai", "gpt-4o"}});
         h.write_session("sessions/b.jsonl", "{\"type\":\"session_meta\"}\n");
       },
       false,
       "处理会话文件失败：{HOME}/sessions/b.jsonl\n\nCaused by:\n    session_meta 缺少 payload"},
      {"threads table without model",
       [&](CodexHome& h) {
         // Finding the sources needs the providers but not the models, so this home counts as
         // examined and the missing column only stops the run afterwards.
         create_state_db_with_schema(h.database, without_model);
         insert_bare_thread(h.database, "openai");
       },
       true,
       "Error: 状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    no such column: model\n"},
      {"a file too large to write, after others were",
       [&](CodexHome& h) {
         create_state_db(h.database, {{"o1", "openai", "gpt-4o"}});
         h.write_session("sessions/b.jsonl", large);
       },
       true,
       "Error: 迁移失败，未做任何改动\n\nCaused by:\n    0: 处理会话文件失败：{HOME}/sessions/"
       "b.jsonl\n    1: 写入失败：{HOME}/sessions/b.jsonl: File too large (os error 27)\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    // An openai session in each home gives the run something to move, so an unchanged home cannot
    // be put down to there being no work.
    h.add_session("sessions/a.jsonl", kOpenaiSession);
    c.arrange(h);
    // Taken after arrange, so the comparison is with the damaged home as the run finds it. The
    // database is compared as bytes because in the first case SQLite cannot read rows from it.
    const auto sessions = h.session_bytes();
    const std::string database = database_bytes(h);
    const std::vector<std::string> args =
        with_gateway_models({"--target", "corvane", "--all-sources"});
    // Files may grow to 2 MB in a run with the size limit; the oversized write fails with EFBIG.
    std::vector<std::string> limited = {"-c", "trap '' XFSZ; ulimit -f 2048; exec \"$0\" \"$@\"",
                                        CORVANE_HELPER_BINARY};
    // bash takes the first word after the script as $0, here the helper's binary, and the
    // arguments added here as "$@", so exec turns the shell into the helper. The ignored signal
    // and the file limit both survive exec.
    for (const auto& arg : h.migrate_args(args))
      limited.push_back(arg);
    const ProcessResult result =
        c.size_limit ? run_process("/bin/bash", limited) : run_helper(h.migrate_args(args));
    std::string cause = c.cause;
    // Replaces every occurrence, since the message for the oversized file names the home twice; 6
    // is the length of "{HOME}".
    for (std::size_t at; (at = cause.find("{HOME}")) != std::string::npos;)
      cause.replace(at, 6, h.home.string());
    if (c.examined) {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, cause);
    } else {
      ASSERT_EQ(result.exit_code, 0) << result.err;
      const Ordered report = Ordered::parse(result.out);
      EXPECT_EQ(report["not_examined"], cause);
      EXPECT_TRUE(report["manifest"].is_null());
      // Empty even though a.jsonl belongs to openai: a failed examination reports no partial list.
      EXPECT_EQ(report["source_providers"], Ordered::array());
      EXPECT_EQ(report["state_rows_changed"], 0);
      EXPECT_EQ(report["before"]["codex_home"], h.home.string());
    }
    EXPECT_EQ(h.session_bytes(), sessions);
    EXPECT_EQ(database_bytes(h), database);
    // The backup folder may or may not have been created before the failure, but nothing may stay
    // in it. Its existence is asked first because is_empty throws on a missing path.
    EXPECT_TRUE(!std::filesystem::exists(h.backups) || std::filesystem::is_empty(h.backups));
  }
}

}  // namespace
}  // namespace corvane::test
