// `migrate` through the real binary on real Codex homes: recorded session files and a state
// database with Codex's own schema.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "history/migrate.h"
#include "history_fixture.h"
#include "session_slack.h"

namespace corvane::test {
namespace {

using Ordered = nlohmann::ordered_json;

const std::vector<std::string> kGatewayModels = {
    "--available-models", "gpt-5.6-terra,gpt-6.3-astra", "--default-model", "gpt-5.6-terra"};

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string first_line(const std::string& bytes) {
  return bytes.substr(0, bytes.find('\n'));
}

std::string after_first_line(const std::string& bytes) {
  return bytes.substr(bytes.find('\n') + 1);
}

TEST(Migrate, InvalidOptionsChangeNothing) {
  CodexHome h;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--target", "corvane"}, "至少需要一个 source provider 或一组可用模型"},
      {{"--target", " \t", "--sources", "openai"}, "target provider 不能为空"},
      {{"--target", "corvane", "--sources", "openai,corvane"},
       "target provider 不能同时作为 source provider"},
  };
  for (const auto& [extra, error] : cases) {
    const ProcessResult result = run_helper(h.migrate_args(extra));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: " + error + "\n");
  }
  const ProcessResult missing =
      run_helper({"migrate", "--codex-home", (h.dir / "gone").string(), "--backup-root",
                  h.backups.string(), "--target", "corvane", "--sources", "openai"});
  EXPECT_EQ(missing.err, "Error: Codex 目录不存在：" + (h.dir / "gone").string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(h.backups));
}

// A small migration, with the exact report; a dry run first reports and creates nothing.
TEST(Migrate, ExactReportsOfDryAndRealRun) {
  CodexHome h;
  h.add_session("sessions/2026/12/15/a.jsonl", kOpenaiSession);
  create_state_db(h.database, {{"t1", "openai", "gpt-5.6-terra"}});
  const std::string inspected_before =
      "{\n    \"codex_home\": \"" + h.home.string() +
      "\",\n    \"session_files\": 1,\n    \"session_provider_counts\": [\n      {\n        "
      "\"provider\": \"openai\",\n        \"count\": 1\n      }\n    ],\n    \"state_db_exists\": "
      "true,\n    \"state_provider_counts\": [\n      {\n        \"provider\": \"openai\",\n      "
      "  \"count\": 1\n      }\n    ]\n  }";
  std::string inspected_after = inspected_before;
  for (std::size_t at; (at = inspected_after.find("openai")) != std::string::npos;)
    inspected_after.replace(at, 6, "corvane");
  const auto report = [&](const std::string& manifest, const std::string& after, bool dry,
                          int changed) {
    const std::string n = std::to_string(changed);
    return "{\n  \"state_models_changed\": 0,\n  \"dry_run\": " +
           std::string(dry ? "true" : "false") + ",\n  \"manifest\": " + manifest +
           ",\n  \"target_provider\": \"corvane\",\n  \"source_providers\": [\n    \"openai\"\n  ],"
           "\n  \"jsonl_files_changed\": " +
           n + ",\n  \"state_rows_changed\": " + n + ",\n  \"before\": " + inspected_before +
           ",\n  \"after\": " + after + "\n}\n";
  };

  const ProcessResult dry =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai", "--dry-run"}));
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, report("null", "null", true, 0));
  EXPECT_FALSE(std::filesystem::exists(h.backups));
  EXPECT_EQ(read_threads(h.database)[0].provider, "openai");

  const ProcessResult real =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  ASSERT_EQ(real.exit_code, 0) << real.err;
  const std::string manifest = (h.migration_dir() / "manifest.json").string();
  EXPECT_EQ(real.out, report("\"" + manifest + "\"", inspected_after, false, 1));
}

TEST(Migrate, MovesSessionsAndThreadsWithBackupsAndManifest) {
  CodexHome h;
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  const auto moved = h.add_session("sessions/2026/12/15/rollout-openai.jsonl", kOpenaiSession);
  const auto moved_crlf = h.write_session("archived_sessions/rollout-crlf.jsonl", crlf(openai));
  const auto stays = h.add_session("sessions/2026/12/15/rollout-corvane.jsonl", kCorvaneSession);
  const auto other = h.write_session(
      "sessions/2026/12/15/other.jsonl",
      "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"anthropic\"}}\n");
  const std::vector<ThreadRow> rows = {{"a1", "anthropic", "claude-9"},
                                       {"c1", "corvane", "gw::gpt-6.3-astra"},
                                       {"e1", "corvane", ""},
                                       {"n1", "openai", std::nullopt},
                                       {"o1", "openai", "gpt-5.6-terra"},
                                       {"o2", "openai", "gpt-4o"}};
  create_state_db(h.database, rows);
  const auto untouched = std::vector{read_file(stays), read_file(other)};

  std::vector<std::string> args = {"--target", "corvane", "--sources", "openai"};
  args.insert(args.end(), kGatewayModels.begin(), kGatewayModels.end());
  const ProcessResult result = run_helper(h.migrate_args(args));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Ordered report = Ordered::parse(result.out);
  EXPECT_EQ(report["state_rows_changed"], 3);
  EXPECT_EQ(report["state_models_changed"], 3);
  EXPECT_EQ(report["jsonl_files_changed"], 2);

  // Session files: the first line as it was but for the provider and the slot of spaces after
  // it, which holds any provider id and lies within one 512-byte sector; the rest is untouched.
  for (const auto& [file, original] :
       {std::pair{moved, openai}, std::pair{moved_crlf, crlf(openai)}}) {
    const std::string now = read_file(file);
    EXPECT_EQ(session_provider(file), "corvane");
    EXPECT_EQ(after_first_line(now), after_first_line(original));
    EXPECT_EQ(without_slack(now), with_provider(original, "openai", "corvane"));
    const std::size_t slot = now.find("\"corvane\"");
    ASSERT_NE(slot, std::string::npos);
    const std::size_t end = now.find_first_not_of(' ', slot + 9);
    EXPECT_GE(end - slot, 48u);
    EXPECT_EQ(slot / 512, (end - 1) / 512);
    EXPECT_EQ(first_line(now).ends_with("\r"), file == moved_crlf);
  }
  EXPECT_EQ((std::vector{read_file(stays), read_file(other)}), untouched);

  // Manifest: fixed member order, absolute paths, entries in processing order.
  const auto dir = h.migration_dir();
  const std::string manifest_text = read_file(dir / "manifest.json");
  const Ordered manifest = Ordered::parse(manifest_text);
  EXPECT_EQ(manifest_text, manifest.dump(2));  // pretty, two spaces, no final line feed
  std::vector<std::string> keys;
  for (const auto& item : manifest.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "codex_home", "target_provider",
                                            "source_providers", "created_at_ms", "backup_root",
                                            "jsonl", "state_rows", "state_db_backup"}));
  EXPECT_EQ(manifest["codex_home"], h.home.string());
  EXPECT_EQ(manifest["backup_root"], dir.string());
  EXPECT_EQ(manifest["state_db_backup"], (dir / "state/state_5.sqlite").string());
  const Ordered jsonl = manifest["jsonl"];
  ASSERT_EQ(jsonl.size(), 2u);
  EXPECT_EQ(jsonl[0]["relative_path"], "sessions/2026/12/15/rollout-openai.jsonl");
  EXPECT_EQ(jsonl[1]["relative_path"], "archived_sessions/rollout-crlf.jsonl");
  for (std::size_t i = 0; i < 2; ++i) {
    const auto file = i == 0 ? moved : moved_crlf;
    // The members an entry always had, in their order, then those added since.
    std::vector<std::string> entry_keys;
    for (const auto& item : jsonl[i].items())
      entry_keys.push_back(item.key());
    EXPECT_EQ(entry_keys,
              (std::vector<std::string>{"relative_path", "session_id", "original_provider",
                                        "before_sha256", "after_sha256", "after_size",
                                        "slot_offset", "slot_before", "slot_after"}));
    EXPECT_EQ(jsonl[i]["after_size"], read_file(file).size());
    EXPECT_EQ(jsonl[i]["session_id"], kOpenaiSessionId);
    EXPECT_EQ(jsonl[i]["original_provider"], "openai");
    // Each byte is hashed at most once: the digests on record are those of the first line.
    EXPECT_EQ(jsonl[i]["before_sha256"], sha256(first_line(i == 0 ? openai : crlf(openai)) + "\n"));
    EXPECT_EQ(jsonl[i]["after_sha256"], sha256(first_line(read_file(file)) + "\n"));
    // The slot is all that is kept of a conversation: restore writes the old provider back there.
    const std::string now = read_file(file);
    const std::size_t offset = jsonl[i]["slot_offset"].get<std::size_t>();
    const std::string after = jsonl[i]["slot_after"];
    const std::string before = jsonl[i]["slot_before"];
    EXPECT_EQ(now.substr(offset, after.size()), after);
    EXPECT_TRUE(after.starts_with("\"corvane\"    ")) << after;
    EXPECT_EQ(before, "\"openai\"" + std::string(after.size() - 8, ' '));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "jsonl"));

  // Threads: moved rows first (each with its model, replaced or not), then model-only rows.
  const Ordered state_rows = manifest["state_rows"];
  ASSERT_EQ(state_rows.size(), 5u);
  std::map<std::string, Ordered> by_id;
  for (std::size_t i = 0; i < state_rows.size(); ++i) {
    by_id[state_rows[i]["id"]] = state_rows[i];
    EXPECT_EQ(state_rows[i]["original_provider"] == "openai", i < 3) << i;
  }
  EXPECT_EQ(by_id["o1"], Ordered::parse(R"({"id":"o1","original_provider":"openai",
                                            "original_model":"gpt-5.6-terra"})"));
  EXPECT_EQ(by_id["n1"], Ordered::parse(R"({"id":"n1","original_provider":"openai"})"));
  EXPECT_EQ(
      by_id["o2"],
      Ordered::parse(R"({"id":"o2","original_provider":"openai","original_model":"gpt-4o"})"));
  EXPECT_EQ(by_id["c1"], Ordered::parse(R"({"id":"c1","original_provider":"corvane",
                                            "original_model":"gw::gpt-6.3-astra"})"));
  EXPECT_EQ(
      by_id["a1"],
      Ordered::parse(R"({"id":"a1","original_provider":"corvane","original_model":"claude-9"})"));
  EXPECT_EQ(read_threads(h.database), (std::vector<ThreadRow>{{"a1", "anthropic", "gpt-5.6-terra"},
                                                              {"c1", "corvane", "gpt-6.3-astra"},
                                                              {"e1", "corvane", ""},
                                                              {"n1", "corvane", std::nullopt},
                                                              {"o1", "corvane", "gpt-5.6-terra"},
                                                              {"o2", "corvane", "gpt-5.6-terra"}}));
  EXPECT_EQ(read_threads(dir / "state/state_5.sqlite"), rows);
  EXPECT_EQ(integrity(dir / "state/state_5.sqlite"), "ok");
  EXPECT_EQ(integrity(h.database), "ok");
}

TEST(Migrate, VariantsOfWhatIsMoved) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool database;
    std::vector<ThreadRow> rows_after;
    std::size_t jsonl_entries;
    std::size_t state_entries;
  };
  const std::vector<ThreadRow> rows = {{"c1", "corvane", "gpt-4o"}, {"o1", "openai", "gpt-4o"}};
  auto with_models = [](std::vector<std::string> args) {
    args.insert(args.end(), kGatewayModels.begin(), kGatewayModels.end());
    return args;
  };
  const Case cases[] = {
      {"skip sessions",
       {"--target", "corvane", "--sources", "openai", "--skip-sessions"},
       true,
       {{"c1", "corvane", "gpt-4o"}, {"o1", "corvane", "gpt-4o"}},
       0,
       1},
      {"no database", {"--target", "corvane", "--sources", "openai"}, false, {}, 1, 0},
      {"models only",
       with_models({"--target", "corvane"}),
       true,
       {{"c1", "corvane", "gpt-5.6-terra"}, {"o1", "openai", "gpt-5.6-terra"}},
       0,
       2},
      {"models without a default",
       {"--target", "corvane", "--sources", "openai", "--available-models", "gpt-5.6-terra"},
       true,
       {{"c1", "corvane", "gpt-4o"}, {"o1", "corvane", "gpt-4o"}},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    const auto session = h.add_session("sessions/a.jsonl", kOpenaiSession);
    if (c.database) create_state_db(h.database, rows);
    const ProcessResult result = run_helper(h.migrate_args(c.args));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string text = read_file(h.migration_dir() / "manifest.json");
    const Ordered manifest = Ordered::parse(text);
    EXPECT_EQ(text, manifest.dump(2));
    EXPECT_EQ(manifest["jsonl"].size(), c.jsonl_entries);
    EXPECT_EQ(manifest["state_rows"].size(), c.state_entries);
    EXPECT_EQ(manifest["state_db_backup"].is_null(), !c.database);
    EXPECT_EQ(session_provider(session), c.jsonl_entries == 1 ? "corvane" : "openai");
    if (c.database) {
      EXPECT_EQ(read_threads(h.database), c.rows_after);
    }
    EXPECT_TRUE(std::filesystem::is_directory(h.migration_dir() / "state"));
    EXPECT_FALSE(std::filesystem::exists(h.migration_dir() / "jsonl"));
  }
}

// --all-sources: the sources are every provider of the session files and of the rows other than
// the target, in byte order; a dry run names them and changes nothing; with nothing to move there
// is no run and no manifest; it cannot be given with --sources.
TEST(Migrate, AllSourcesTakesEveryOtherProviderFound) {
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
    EXPECT_EQ(report["jsonl_files_changed"], 2);
    EXPECT_EQ(report["state_rows_changed"], 2);
    EXPECT_EQ(report["after"]["session_provider_counts"],
              Ordered::parse(R"([{"provider":"corvane","count":3}])"));
    EXPECT_EQ(read_threads(h.database), (std::vector<ThreadRow>{{"c1", "corvane", "gpt-5.6-terra"},
                                                                {"l1", "corvane", "llama9"},
                                                                {"o1", "corvane", "gpt-4o"}}));
    const auto manifest = h.migration_dir() / "manifest.json";
    EXPECT_EQ(Ordered::parse(read_file(manifest))["source_providers"], found);
    const ProcessResult restored =
        run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(read_threads(h.database), rows);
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
  const std::string without_model =
      std::string(schema).replace(schema.find(", model TEXT,"), 13, ",");
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  std::string large = openai;
  while (large.size() < 3'000'000)
    large += after_first_line(openai);
  struct Case {
    const char* name;
    std::function<void(CodexHome&)> arrange;
    bool examined;      // else the cause is in "not_examined" and the run succeeds
    std::string cause;  // {HOME} stands for the Codex home
    bool size_limit = false;
  };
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
         create_state_db_with_schema(h.database, without_model);
         execute_sql(h.database,
                     "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
                     "model_provider, cwd, title, sandbox_policy, approval_mode) VALUES ('t', "
                     "'r', 1, 1, 'cli', 'openai', '/', 't', 's', 'a')");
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
    h.add_session("sessions/a.jsonl", kOpenaiSession);
    c.arrange(h);
    const auto sessions = h.session_bytes();
    const auto database_bytes = [&] {
      return std::filesystem::exists(h.database) ? read_file(h.database) : "";
    };
    const std::string database = database_bytes();
    std::vector<std::string> args = {"--target", "corvane", "--all-sources"};
    args.insert(args.end(), kGatewayModels.begin(), kGatewayModels.end());
    // Files may grow to 2 MB in a run with the size limit; the oversized write fails with EFBIG.
    std::vector<std::string> limited = {"-c", "trap '' XFSZ; ulimit -f 2048; exec \"$0\" \"$@\"",
                                        CORVANE_HELPER_BINARY};
    for (const auto& arg : h.migrate_args(args))
      limited.push_back(arg);
    const ProcessResult result =
        c.size_limit ? run_process("/bin/bash", limited) : run_helper(h.migrate_args(args));
    std::string cause = c.cause;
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
      EXPECT_EQ(report["source_providers"], Ordered::array());
      EXPECT_EQ(report["state_rows_changed"], 0);
      EXPECT_EQ(report["before"]["codex_home"], h.home.string());
    }
    EXPECT_EQ(h.session_bytes(), sessions);
    EXPECT_EQ(database_bytes(), database);
    EXPECT_TRUE(!std::filesystem::exists(h.backups) || std::filesystem::is_empty(h.backups));
  }
}

// Files in the session folders whose first line is no session header are not conversations:
// migrate and restore leave their bytes alone and the manifest does not list them.
TEST(Migrate, FilesWithoutASessionHeaderAreLeftAlone) {
  const std::pair<const char*, std::string> others[] = {
      {"sessions/2026/12/15/empty.jsonl", ""},
      {"sessions/2026/12/15/response-item.jsonl",
       "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"model_provider\":"
       "\"openai\"}}\n{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"openai\"}}\n"},
      {"sessions/2026/12/15/array.jsonl", "[\"session_meta\",{\"model_provider\":\"openai\"}]\n"},
      {"archived_sessions/no-line-feed.jsonl", "{\"type\":\"turn_context\",\"model\":\"o3\"}"},
  };
  CodexHome h;
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  const auto session = h.add_session("sessions/2026/12/15/rollout-openai.jsonl", kOpenaiSession);
  for (const auto& [name, bytes] : others)
    h.write_session(name, bytes);
  const auto expect_others_untouched = [&] {
    for (const auto& [name, bytes] : others)
      EXPECT_EQ(read_file(h.home / name), bytes) << name;
  };

  const ProcessResult result =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(Ordered::parse(result.out)["jsonl_files_changed"], 1);
  expect_others_untouched();
  const auto manifest = h.migration_dir() / "manifest.json";
  const Ordered jsonl = Ordered::parse(read_file(manifest))["jsonl"];
  ASSERT_EQ(jsonl.size(), 1u);
  EXPECT_EQ(jsonl[0]["relative_path"], "sessions/2026/12/15/rollout-openai.jsonl");

  const ProcessResult restored =
      run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(Ordered::parse(restored.out)["jsonl_files_changed"], 1);
  expect_others_untouched();
  EXPECT_EQ(without_slack(read_file(session)), openai);
}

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
         execute_sql(
             h.database,
             "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
             "model_provider, cwd, title, sandbox_policy, approval_mode) VALUES ('t', 'r', 1, "
             "1, "
             "'cli', 'openai', '/', 't', 's', 'a')");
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
    const auto database_bytes = [&] {
      return std::filesystem::exists(h.database) ? read_file(h.database) : "";
    };
    const std::string database = database_bytes();
    std::vector<std::string> args = {"--target", "corvane", "--sources", "openai"};
    args.insert(args.end(), kGatewayModels.begin(), kGatewayModels.end());
    const ProcessResult result = run_helper(h.migrate_args(args));
    EXPECT_EQ(result.exit_code, 1);
    std::string expected = "Error: " + c.error + "\n";
    expected.replace(expected.find("{HOME}"), 6, h.home.string());
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(h.session_bytes(), sessions);
    EXPECT_EQ(database_bytes(), database);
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
    std::vector<std::string> args = {"--target", "corvane", "--sources", "openai"};
    args.insert(args.end(), kGatewayModels.begin(), kGatewayModels.end());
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

// Entries that are no conversation one can move (a pipe or a link to nowhere named *.jsonl, a file
// whose name is not UTF-8 and so cannot be put on record) are left alone and listed, by inspect
// and by migrate; every other conversation moves.
TEST(Migrate, OddEntriesAreLeftAloneAndListed) {
  CodexHome h;
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  const auto plain = h.add_session("sessions/2026/12/01/plain.jsonl", kOpenaiSession);
  const auto odd_name = h.home / "sessions/2026/12/01" / std::string("caf\xe9.jsonl");
  write_file(odd_name, openai);
  const auto pipe = h.home / "sessions/2026/12/01/pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto dangling = h.home / "archived_sessions/gone.jsonl";
  std::filesystem::create_directories(dangling.parent_path());
  std::filesystem::create_symlink("/nonexistent/x", dangling);
  create_state_db(h.database, {{"o1", "openai", "gpt-4o"}});

  const ProcessResult inspected = run_helper({"inspect", "--codex-home", h.home.string()});
  ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
  const Ordered inspection = Ordered::parse(inspected.out);
  EXPECT_EQ(inspection["session_files"], 2);
  EXPECT_EQ(inspection["session_entries_skipped"], (Ordered{pipe.string(), dangling.string()}));

  const ProcessResult result =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Ordered report = Ordered::parse(result.out);
  EXPECT_EQ(report["jsonl_files_changed"], 1);
  EXPECT_EQ(report["jsonl_files_skipped"],
            (Ordered{h.home.string() + "/sessions/2026/12/01/caf\xef\xbf\xbd.jsonl"}));
  EXPECT_EQ(session_provider(plain), "corvane");
  EXPECT_EQ(read_file(odd_name), openai);
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(read_threads(h.database), (std::vector<ThreadRow>{{"o1", "corvane", "gpt-4o"}}));
}

// What killed runs leave is swept by the next run, in the session folders and the backup root:
// temporaries of session files and migration folders without a manifest, once an hour old; a
// younger temporary (a run may be writing it) and a migration with its manifest stay.
TEST(Migrate, LeftoversOfKilledRunsAreSwept) {
  CodexHome h;
  h.add_session("sessions/2026/12/01/a.jsonl", kOpenaiSession);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string old_stamp = std::to_string(now - 2 * 3'600'000);
  const std::string young_stamp = std::to_string(now);
  const auto aged = [](const std::filesystem::path& path) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    return path;
  };
  const auto folder = h.home / "sessions/2026/12/01";
  const auto old_named = aged(h.write_session("sessions/2026/12/01/a.tmp-4242-" + old_stamp, "x"));
  const auto old_short = aged(
      h.write_session("archived_sessions/2026/.corvane-3.tmp-4242-" + old_stamp, "conversation"));
  const auto young = h.write_session("sessions/2026/12/01/b.tmp-4242-" + young_stamp, "x");
  const auto unrelated = aged(h.write_session("sessions/2026/12/01/notes.tmp-x", "kept"));
  const auto empty_run = h.backups / ("provider-migration-" + old_stamp);
  write_file(empty_run / "state/state_5.sqlite", "");
  aged(empty_run);
  const auto kept_run = h.backups / ("provider-migration-" + std::to_string(now - 3 * 3'600'000));
  write_file(kept_run / "manifest.json", "{}");
  aged(kept_run);

  const ProcessResult result =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(old_named));
  EXPECT_FALSE(std::filesystem::exists(old_short));
  EXPECT_FALSE(std::filesystem::exists(empty_run));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
  EXPECT_TRUE(std::filesystem::exists(kept_run / "manifest.json"));
  EXPECT_EQ(session_provider(folder / "a.jsonl"), "corvane");
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

struct FileState {
  ino_t inode;
  nlink_t links;
  mode_t mode;
  std::string xattr;
  std::string bytes;
};

FileState state_of(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  std::string value(64, '\0');
  const ssize_t size = ::getxattr(file.c_str(), "user.note", value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return {status.st_ino, status.st_nlink, status.st_mode, value, read_file(file)};
}

// The offsets at which two texts of one length differ.
std::vector<std::size_t> differences(const std::string& a, const std::string& b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

// After a first switch has given a file its slot, every later switch, either way, writes only
// within the slot of the file in place: the same file (inode, hard link, mode, extended
// attribute), its length unchanged, no byte outside the slot's 512-byte sector touched, lines
// appended in between kept; the manifest holds the slot and no first line; restore gives back
// every byte the file had before the switch.
TEST(Migrate, LaterSwitchesWriteOnlyTheSlotInPlace) {
  CodexHome h;
  const auto file = h.add_session("sessions/2026/12/15/a.jsonl", kOpenaiSession);
  create_state_db(h.database, {{"t1", "openai", "gpt-5.6-terra"}});
  const auto migrate_and_restore = [&](bool restore_too) {
    const ProcessResult migrated =
        run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
    EXPECT_EQ(migrated.exit_code, 0) << migrated.err;
    const std::filesystem::path manifest = h.migration_dir() / "manifest.json";
    if (!restore_too) return manifest;
    const ProcessResult restored =
        run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
    EXPECT_EQ(restored.exit_code, 0) << restored.err;
    return manifest;
  };
  migrate_and_restore(true);  // the first switch: rewritten whole, with the slot
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const auto link = h.dir / "link.jsonl";
  std::filesystem::create_hard_link(file, link);
  const char note[] = "kept";
  ASSERT_EQ(::setxattr(file.c_str(), "user.note", note, 4, 0), 0);
  const std::string line = "{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\"}}\n";
  std::ofstream(file, std::ios::app) << line;
  const FileState before = state_of(file);
  ASSERT_EQ(before.links, 2u);

  const auto manifest = migrate_and_restore(false);
  const FileState switched = state_of(file);
  EXPECT_EQ(session_provider(file), "corvane");
  EXPECT_EQ(session_provider(link), "corvane");
  EXPECT_EQ(switched.inode, before.inode);
  EXPECT_EQ(switched.links, 2u);
  EXPECT_EQ(switched.mode, before.mode);
  EXPECT_EQ(switched.xattr, "kept");
  ASSERT_EQ(switched.bytes.size(), before.bytes.size());
  const auto changed = differences(before.bytes, switched.bytes);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front() / 512, changed.back() / 512);
  const auto entry = nlohmann::json::parse(read_file(manifest))["jsonl"][0];
  EXPECT_FALSE(entry.contains("original_first_line"));
  const std::size_t offset = entry["slot_offset"];
  const std::string after = entry["slot_after"];
  EXPECT_LE(offset, changed.front());
  EXPECT_GE(offset + after.size(), changed.back() + 1);
  EXPECT_EQ(switched.bytes.substr(offset, after.size()), after);

  // Codex goes on in gateway mode; the way back writes the slot alone again.
  std::ofstream(file, std::ios::app) << line;
  const ProcessResult restored =
      run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(nlohmann::json::parse(restored.out)["jsonl_files_changed"], 1);
  const FileState back = state_of(file);
  EXPECT_EQ(back.inode, before.inode);
  EXPECT_EQ(back.links, 2u);
  EXPECT_EQ(back.mode, before.mode);
  EXPECT_EQ(back.xattr, "kept");
  EXPECT_EQ(back.bytes, before.bytes + line);
  EXPECT_EQ(read_threads(h.database)[0].provider, "openai");
}

}  // namespace
}  // namespace corvane::test
