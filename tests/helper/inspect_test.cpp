// `inspect`: session files and `threads` rows per provider, on real session files and databases.
#include <gtest/gtest.h>

#include <functional>

#include "history/inspect.h"
#include "history_fixture.h"

namespace corvane::test {
namespace {

// Covers three things at once: which names count as session files, that linked directories are
// entered, and that a link back to an ancestor does not make the walk endless.
TEST(CollectJsonlFiles, FindsSessionFilesFollowsLinksAndCutsLoops) {
  TempDir dir;
  const auto sessions = dir / "sessions";
  // Only lower-case names ending in `.jsonl` with something before the dot are expected back, so
  // `UPPER.JSONL`, `old.jsonl.bak`, the bare `.jsonl` and `notes.txt` must be missing from the
  // result.
  for (const char* file :
       {"2026/12/15/rollout-b.jsonl", "2026/12/15/rollout-a.jsonl", "2026/12/15/UPPER.JSONL",
        "2026/12/15/old.jsonl.bak", "a/x.jsonl", "a-b/x.jsonl", ".jsonl", "notes.txt"})
    write_file(sessions / file, "{}\n");
  write_file(dir / "elsewhere/e.jsonl", "{}\n");
  // A relative link target is resolved from the directory holding the link, so this one leads to
  // `elsewhere` beside `sessions`.
  std::filesystem::create_directory_symlink("../elsewhere", sessions / "linked");
  // From `2026/12`, `../..` is `sessions` itself. Without a cut, the same files would turn up
  // again below `2026/12/loop`.
  std::filesystem::create_directory_symlink("../..", sessions / "2026/12/loop");

  auto files = collect_jsonl_files(sessions);
  ASSERT_TRUE(files) << files.error().text();
  std::vector<std::string> relative;
  // lexically_relative works on the path text alone, so a file reached through the link keeps its
  // `linked/` prefix and does not show its real location.
  for (const auto& file : *files)
    relative.push_back(file.lexically_relative(sessions).string());
  // Component by component: "a" sorts before "a-b" although "-" sorts before "/".
  EXPECT_EQ(relative,
            (std::vector<std::string>{"2026/12/15/rollout-a.jsonl", "2026/12/15/rollout-b.jsonl",
                                      "a/x.jsonl", "a-b/x.jsonl", "linked/e.jsonl"}));
}

// A directory that cannot be listed is an error with its system cause, not an empty list that
// would look like a home without sessions.
TEST(CollectJsonlFiles, UnlistableDirectoryFails) {
  auto files = collect_jsonl_files("/nonexistent/sessions");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text(),
            "无法列出目录：/nonexistent/sessions\n\nCaused by:\n    No such file or directory (os "
            "error 2)");
}

TEST(Inspect, CountsPerProvider) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sessions;  // path, fixture or bytes
    // No value means that no database file is created, while an empty vector creates one without
    // rows. Both give empty counts, and only `state_db_exists` tells them apart.
    std::optional<std::vector<ThreadRow>> rows;
    // Counts files without a provider too: the mixed case has 4 files, yet its provider counts add
    // up to 3 because `empty.jsonl` names none.
    std::uint64_t files;
    std::vector<ProviderCount> session_counts;
    std::vector<ProviderCount> state_counts;
  };
  // Expected counts are sorted by provider in byte order, which puts `Zed` before `corvane`, as
  // upper-case letters precede lower-case ones.
  const Case cases[] = {
      {"empty home", {}, std::nullopt, 0, {}, {}},
      {"only archived sessions",
       {{"archived_sessions/2026/12/15/a.jsonl", kOpenaiSession}},
       std::nullopt,
       1,
       {{"openai", 1}},
       {}},
      {"two openai, one corvane, one without metadata",
       {{"sessions/2026/12/15/a.jsonl", kOpenaiSession},
        {"sessions/2026/12/15/b.jsonl", kCorvaneSession},
        {"archived_sessions/c.jsonl", kOpenaiSession},
        {"sessions/empty.jsonl", ""}},
       std::vector<ThreadRow>{{"t1", "openai", "gpt-5"},
                              {"t2", "openai", {}},
                              {"t3", "corvane", "m"},
                              {"t4", "Zed", {}}},
       4,
       {{"corvane", 1}, {"openai", 2}},
       {{"Zed", 1}, {"corvane", 1}, {"openai", 2}}},
      {"database without rows", {}, std::vector<ThreadRow>{}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    // A source ending in `.jsonl` names a recorded fixture; anything else is written as the file's
    // own bytes, so "" yields an empty file.
    for (const auto& [path, source] : c.sessions)
      source.ends_with(".jsonl") ? h.add_session(path, source) : h.write_session(path, source);
    if (c.rows) create_state_db(h.database, *c.rows);
    auto report = inspect_codex_home(h.home);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->codex_home, h.home.string());
    EXPECT_EQ(report->session_files, c.files);
    EXPECT_EQ(report->session_provider_counts, c.session_counts);
    EXPECT_EQ(report->state_db_exists, c.rows.has_value());
    EXPECT_EQ(report->state_provider_counts, c.state_counts);
  }
}

// Compares the whole output byte by byte, including indentation, key order and the final newline.
// The two files counted come from `sessions` and `archived_sessions` together.
TEST(Inspect, ExactReportThroughTheBinary) {
  CodexHome h;
  h.add_session("sessions/2026/12/15/a.jsonl", kOpenaiSession);
  h.add_session("archived_sessions/b.jsonl", kCorvaneSession);
  create_state_db(h.database, {{"t1", "openai", "gpt-5"}});
  const ProcessResult result = run_helper({"inspect", "--codex-home", h.home.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "{\n  \"codex_home\": \"" + h.home.string() +
                            "\",\n  \"session_files\": 2,\n  \"session_provider_counts\": [\n"
                            "    {\n      \"provider\": \"corvane\",\n      \"count\": 1\n    },\n"
                            "    {\n      \"provider\": \"openai\",\n      \"count\": 1\n    }\n"
                            "  ],\n  \"state_db_exists\": true,\n  \"state_provider_counts\": [\n"
                            "    {\n      \"provider\": \"openai\",\n      \"count\": 1\n    }\n"
                            "  ]\n}\n");
}

TEST(Inspect, BadInputFailsClearlyAndChangesNothing) {
  const std::string schema = read_file(kCodexFixtures / "threads_schema.sql");
  // The text replaced is 28 characters long. Dropping NOT NULL is what lets the row without a
  // provider be inserted below; if the fixture's wording changed, find would return npos and
  // replace would throw.
  const std::string nullable = std::string(schema).replace(
      schema.find("model_provider TEXT NOT NULL"), 28, "model_provider TEXT");
  struct Case {
    const char* name;
    // std::function rather than a plain function pointer, because one of the lambdas captures
    // `nullable`.
    std::function<void(CodexHome&)> arrange;
    std::string error;  // after "Error: "; {HOME} stands for the Codex home
  };
  const Case cases[] = {
      {"database that is not SQLite",
       [](CodexHome& h) { write_file(h.database, std::string(4096, 'x')); },
       "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    file is not a database"},
      {"database without threads",
       [](CodexHome& h) {
         create_state_db_with_schema(h.database, "CREATE TABLE other (id TEXT)");
       },
       "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    no such table: threads"},
      {"thread with a NULL provider",
       [&](CodexHome& h) {
         create_state_db_with_schema(h.database, nullable);
         insert_bare_thread(h.database, std::nullopt);
       },
       "状态数据库出错：{HOME}/state_5.sqlite\n\nCaused by:\n    threads 表中有 model_provider 为 "
       "NULL 的行"},
      {"session_meta without payload",
       [](CodexHome& h) { h.write_session("sessions/x.jsonl", "{\"type\":\"session_meta\"}\n"); },
       "处理会话文件失败：{HOME}/sessions/x.jsonl\n\nCaused by:\n    session_meta 缺少 payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    c.arrange(h);
    // Taken after the arrangement, so it holds the broken input itself. It covers the session
    // files, not the database.
    const auto before = h.session_bytes();
    const ProcessResult result = run_helper({"inspect", "--codex-home", h.home.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    std::string expected = "Error: " + c.error + "\n";
    // Replaces one occurrence, so each expected error must contain the six characters `{HOME}`
    // exactly once.
    expected.replace(expected.find("{HOME}"), 6, h.home.string());
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(h.session_bytes(), before);
  }
}

// Codex writing at the same moment does not hold inspection up: readers never wait in WAL mode.
TEST(Inspect, DatabaseHeldByAWriterIsReadAtOnce) {
  if (!DatabaseHolder::available()) GTEST_SKIP() << "the sqlite3 shell is not installed";
  CodexHome h;
  create_state_db(h.database, {{"t1", "openai", "gpt-5"}});
  // The constructor returns only once the shell has signalled that its write transaction is open,
  // so the lock is already held when the clock starts.
  DatabaseHolder holder(h.database, 3, h.dir);
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = run_helper({"inspect", "--codex-home", h.home.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The lock is held for about 3 seconds, so a reader that waited for it would exceed this limit.
  EXPECT_LT(seconds_since(start), 2.0);
  // Exit code 0 shows that the writer's commit also went through despite the concurrent read.
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
}  // namespace corvane::test
