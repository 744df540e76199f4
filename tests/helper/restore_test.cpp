// `restore` through the real binary: undoing real migrations, and refusing manifests that are
// damaged or point elsewhere before anything is written.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "file_io.h"
#include "history/migrate.h"
#include "history/restore.h"
#include "history/session_meta.h"
#include "history_fixture.h"

namespace corvane::test {
namespace {

using Ordered = nlohmann::ordered_json;

const std::vector<ThreadRow> kRows = {{"a1", "anthropic", "claude-9"},
                                      {"c1", "corvane", "gw::gpt-6.3-astra"},
                                      {"n1", "openai", std::nullopt},
                                      {"o1", "openai", "gpt-5.6-terra"},
                                      {"o2", "openai", "gpt-4o"}};

void populate(CodexHome& h) {
  h.add_session("sessions/2026/12/15/rollout-openai.jsonl", kOpenaiSession);
  h.add_session("sessions/2026/12/15/rollout-corvane.jsonl", kCorvaneSession);
  h.add_session("archived_sessions/2026/12/14/rollout-old.jsonl", kOpenaiSession);
  create_state_db(h.database, kRows);
}

// Migrates the home from openai to corvane with model replacement; gives the manifest.
std::filesystem::path migrate(CodexHome& h) {
  const ProcessResult result = run_helper(
      h.migrate_args({"--target", "corvane", "--sources", "openai", "--available-models",
                      "gpt-5.6-terra,gpt-6.3-astra", "--default-model", "gpt-5.6-terra"}));
  if (result.exit_code != 0) throw std::runtime_error(result.err);
  return h.migration_dir() / "manifest.json";
}

std::filesystem::path migrated(CodexHome& h) {
  populate(h);
  return migrate(h);
}

ProcessResult restore(const CodexHome& h, const std::filesystem::path& manifest) {
  return run_helper({"restore", "--manifest", manifest.string(), "--codex-home", h.home.string()});
}

std::vector<std::pair<std::string, std::string>> providers(const CodexHome& h) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [path, bytes] : h.session_bytes())
    out.emplace_back(path, session_provider(h.home / path));
  return out;
}

// The manifest as an earlier version wrote it: whole copies of the original files under "jsonl",
// the digests of the whole files, no original first lines and no slots.
void as_earlier_version(const std::filesystem::path& manifest,
                        const std::vector<std::pair<std::string, std::string>>& originals) {
  Ordered json = Ordered::parse(read_file(manifest));
  const std::filesystem::path home = json["codex_home"].get<std::string>();
  for (auto& entry : json["jsonl"]) {
    const std::string relative = entry["relative_path"];
    for (const auto& [path, bytes] : originals) {
      if (path != relative) continue;
      write_file(manifest.parent_path() / "jsonl" / relative, bytes);
      entry["before_sha256"] = sha256(bytes);
      if (std::filesystem::exists(home / relative))
        entry["after_sha256"] = sha256(read_file(home / relative));
    }
    for (const char* name : {"original_first_line", "slot_offset", "slot_before", "slot_after"})
      entry.erase(name);
  }
  write_file(manifest, json.dump(2));
}

// The manifest and files as the version before slots left them: each file's first line rewritten
// compactly, the manifest holding the original first line, the migrated length and the digests of
// the whole files, no slots.
void as_first_line_version(const std::filesystem::path& manifest,
                           const std::vector<std::pair<std::string, std::string>>& originals) {
  Ordered json = Ordered::parse(read_file(manifest));
  const std::filesystem::path home = json["codex_home"].get<std::string>();
  for (auto& entry : json["jsonl"]) {
    const std::string relative = entry["relative_path"];
    for (const auto& [path, bytes] : originals) {
      if (path != relative) continue;
      const std::string first = bytes.substr(0, bytes.find('\n'));
      const std::string compact =
          **rewrite_first_line(first, "", "corvane") + "\n" + bytes.substr(first.size() + 1);
      if (std::filesystem::exists(home / relative)) write_file(home / relative, compact);
      entry["original_first_line"] = first + "\n";
      entry["after_size"] = compact.size();
      entry["before_sha256"] = sha256(bytes);
      entry["after_sha256"] = sha256(compact);
    }
    for (const char* name : {"slot_offset", "slot_before", "slot_after"})
      entry.erase(name);
  }
  write_file(manifest, json.dump(2));
}

// Manifests of this version and of the two before it (first lines, whole copies) all restore.
TEST(Restore, RoundTripPutsEveryProviderAndModelBack) {
  const std::string deleted = "archived_sessions/2026/12/14/rollout-old.jsonl";
  enum class Written { kSlots, kFirstLines, kWholeCopies };
  for (const Written written : {Written::kSlots, Written::kFirstLines, Written::kWholeCopies}) {
    const bool earlier_version = written == Written::kWholeCopies;
    SCOPED_TRACE(written == Written::kSlots        ? "manifest with slots"
                 : written == Written::kFirstLines ? "manifest with first lines"
                                                   : "manifest with whole copies");
    CodexHome h;
    populate(h);
    const auto providers_before = providers(h);
    auto bytes_before = h.session_bytes();
    const auto manifest = migrate(h);
    ASSERT_NE(providers(h), providers_before);
    // No copy of a conversation is kept: the manifest holds each file's first line.
    EXPECT_FALSE(std::filesystem::exists(manifest.parent_path() / "jsonl"));
    if (earlier_version) as_earlier_version(manifest, bytes_before);
    if (written == Written::kFirstLines) as_first_line_version(manifest, bytes_before);
    // Deleted while in gateway mode: recreated from a whole copy, else left deleted.
    std::filesystem::remove(h.home / deleted);

    const ProcessResult result = restore(h, manifest);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Ordered report = Ordered::parse(result.out);
    EXPECT_EQ(report["manifest"], manifest.string());
    EXPECT_EQ(report["dry_run"], false);
    EXPECT_EQ(report["jsonl_files_changed"], earlier_version ? 2 : 1);
    EXPECT_EQ(report["jsonl_files_left_alone"],
              earlier_version ? Ordered::array() : Ordered::array({(h.home / deleted).string()}));
    // The three moved rows, and the model-only row still under the target provider.
    EXPECT_EQ(report["state_rows_changed"], 4);
    EXPECT_EQ(report["state_models_changed"], 3);
    EXPECT_EQ(report["before"], report["after"]);
    EXPECT_EQ(report["after"]["codex_home"], h.home.string());

    EXPECT_EQ(read_threads(h.database), kRows);
    EXPECT_EQ(integrity(h.database), "ok");
    // Untouched since the migration, or never migrated: byte for byte as before, but for the
    // spaces of the provider's slot in the first line (the earlier versions' first lines and
    // whole copies come back byte for byte).
    if (!earlier_version) std::erase_if(bytes_before, [&](auto& f) { return f.first == deleted; });
    if (written == Written::kSlots) {
      EXPECT_EQ(without_slack(h.session_bytes()), bytes_before);
    } else {
      EXPECT_EQ(h.session_bytes(), bytes_before);
    }
    // Everything is back: the backups have served and are gone.
    EXPECT_FALSE(std::filesystem::exists(manifest.parent_path()));
  }
}

TEST(Restore, EdgeCases) {
  const std::string file_name = "sessions/2026/12/15/rollout-openai.jsonl";
  const std::string appended = "{\"type\":\"event_msg\",\"payload\":{\"type\":\"task_started\"}}\n";
  // Changes a later line of the file in place, its length kept.
  const auto edit_in_place = [](std::string bytes) {
    const std::string_view from = "\"role\":\"user\"";
    return bytes.replace(bytes.find(from, bytes.find('\n')), from.size(), "\"role\":\"USER\"");
  };
  const auto append = [&](CodexHome& h) {
    std::ofstream(h.home / file_name, std::ios::app) << appended;
  };
  const auto edit = [&](CodexHome& h) {
    write_file(h.home / file_name, edit_in_place(read_file(h.home / file_name)));
  };
  // The file's bytes afterwards, from its bytes before the migration and right before the restore.
  using Expected = std::function<std::string(const std::string& original, const std::string& now)>;
  const Expected original = [](const std::string& before, const std::string&) { return before; };
  const Expected untouched = [](const std::string&, const std::string& now) { return now; };
  struct Case {
    const char* name;
    std::function<void(CodexHome&, Ordered&)> arrange;  // may change the home and the manifest
    int runs;
    std::uint64_t files_changed;
    std::uint64_t rows_changed;
    std::uint64_t models_changed;
    Expected expected;    // the bytes of sessions/2026/12/15/rollout-openai.jsonl afterwards
    bool edited = false;  // whether the report names it as changed in place since
  };
  const Case cases[] = {
      {"empty manifest",
       [](CodexHome&, Ordered& m) {
         m["jsonl"] = Ordered::array();
         m["state_rows"] = Ordered::array();
       },
       1, 0, 0, 0, untouched},
      {"session moved on to another provider since",
       [&](CodexHome& h, Ordered&) {
         std::string bytes = read_file(h.home / file_name);
         bytes.replace(bytes.find("\"corvane\""), 9, "\"someone\"");
         write_file(h.home / file_name, bytes);
       },
       1, 1, 4, 3, untouched},
      {"session that went on after the migration", [&](CodexHome& h, Ordered&) { append(h); }, 1, 2,
       4, 3, [&](const std::string& before, const std::string&) { return before + appended; }},
      // A file switched in place is read no further than its slot: later lines changed in place
      // stay as they are now and go unnamed.
      {"session whose later line was changed in place", [&](CodexHome& h, Ordered&) { edit(h); }, 1,
       2, 4, 3,
       [&](const std::string& before, const std::string&) { return edit_in_place(before); }},
      {"session changed in place and then appended to",
       [&](CodexHome& h, Ordered&) {
         edit(h);
         append(h);
       },
       1, 2, 4, 3,
       [&](const std::string& before, const std::string&) {
         return edit_in_place(before) + appended;
       }},
      {"session cut short",
       [&](CodexHome& h, Ordered&) {
         const std::string bytes = read_file(h.home / file_name);
         write_file(h.home / file_name, bytes.substr(0, bytes.rfind('\n', bytes.size() - 2) + 1));
       },
       1, 2, 4, 3,
       [&](const std::string& before, const std::string&) {
         return before.substr(0, before.rfind('\n', before.size() - 2) + 1);
       }},
      // Codex rewrote the first line (compactly, the slot gone): the provider goes back in the line
      // as it is now, rewritten whole, and the file is named.
      {"first line rewritten since, its slot gone",
       [&](CodexHome& h, Ordered&) {
         write_file(h.home / file_name, without_slack(read_file(h.home / file_name)));
       },
       1, 2, 4, 3, original, true},
      // Without the length of what the migration wrote, an edit cannot be told from lines appended.
      {"manifest without the migrated length, session changed in place",
       [&](CodexHome& h, Ordered& m) {
         for (auto& entry : m["jsonl"])
           entry.erase("after_size");
         edit(h);
       },
       1, 2, 4, 3,
       [&](const std::string& before, const std::string&) { return edit_in_place(before); }},
      {"database gone", [](CodexHome& h, Ordered&) { std::filesystem::remove(h.database); }, 1, 2,
       0, 0, original},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodexHome h;
    populate(h);
    const std::string before = read_file(h.home / file_name);
    const auto manifest = migrate(h);
    Ordered json = Ordered::parse(read_file(manifest));
    c.arrange(h, json);
    write_file(manifest, json.dump(2));
    const std::string now = read_file(h.home / file_name);
    ProcessResult result;
    for (int run = 0; run < c.runs; ++run)
      result = restore(h, manifest);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Ordered report = Ordered::parse(result.out);
    EXPECT_EQ(report["jsonl_files_changed"], c.files_changed);
    EXPECT_EQ(report["state_rows_changed"], c.rows_changed);
    EXPECT_EQ(report["state_models_changed"], c.models_changed);
    EXPECT_EQ(report["jsonl_files_edited_since"],
              c.edited ? Ordered::array({(h.home / file_name).string()}) : Ordered::array());
    EXPECT_FALSE(std::filesystem::exists(manifest.parent_path()));
    // A conversation continued after the migration keeps its new lines under its old provider.
    EXPECT_EQ(without_slack(read_file(h.home / file_name)), without_slack(c.expected(before, now)));
  }
}

// A first line of many megabytes (instructions Codex wrote out at length) goes through a first and
// a later switch and back: the manifest keeps only its slot, and the conversation comes back but
// for the slack of its slot.
TEST(Restore, AVeryLongFirstLineRoundTrips) {
  const std::string fixture = read_file(kCodexFixtures / kOpenaiSession);
  const std::string_view text = "\"base_instructions\":{\"text\":\"";
  std::string original = fixture;
  original.insert(original.find(text) + text.size(), std::string(8 << 20, 'x'));
  CodexHome h;
  const auto file = h.write_session("sessions/2026/12/15/rollout-long.jsonl", original);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first switch" : "later switch");
    const auto manifest = migrate(h);
    EXPECT_EQ(session_provider(file), "corvane");
    EXPECT_LT(std::filesystem::file_size(manifest), 4096u);
    const ProcessResult result = restore(h, manifest);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Ordered::parse(result.out)["jsonl_files_changed"], 1);
    EXPECT_TRUE(without_slack(read_file(file)) == original);
  }
}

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

// What Codex changed on the gateway after the migration is given back as the migration found it
// where the migration changed it, and kept where Codex rewrote it: a thread's model that Codex set
// when it resumed the conversation goes back to the model recorded; a first line that Codex
// rewrote completely (its own rollout upgrade) keeps its new form with only the provider given
// back, instead of the old line written over it.
TEST(Restore, GivesBackExactlyWhatTheMigrationChanged) {
  CodexHome h;
  populate(h);
  const ProcessResult migrated_run =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  ASSERT_EQ(migrated_run.exit_code, 0) << migrated_run.err;
  const auto manifest = h.migration_dir() / "manifest.json";
  // Codex resumed o1 on the gateway, which answered with its own model.
  execute_sql(h.database, "UPDATE threads SET model = 'gpt-5.6-sol' WHERE id = 'o1'");
  // Codex upgraded the rollout of one conversation: a new first line, still under the gateway.
  const auto upgraded = h.home / "sessions/2026/12/15/rollout-openai.jsonl";
  const std::string bytes = read_file(upgraded);
  Ordered first = Ordered::parse(bytes.substr(0, bytes.find('\n')));
  first["payload"]["rollout_format"] = 2;
  const std::string rest = bytes.substr(bytes.find('\n') + 1);
  write_file(upgraded, first.dump() + "\n" + rest);

  const ProcessResult result = restore(h, manifest);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_threads(h.database), kRows);
  const std::string now = read_file(upgraded);
  const Ordered line = Ordered::parse(now.substr(0, now.find('\n')));
  EXPECT_EQ(line["payload"]["rollout_format"], 2);
  EXPECT_EQ(line["payload"]["model_provider"], "openai");
  EXPECT_EQ(now.substr(now.find('\n') + 1), rest);
  // The file the migration left as it was comes back byte for byte, but for its slot's spaces.
  EXPECT_EQ(without_slack(read_file(h.home / "archived_sessions/2026/12/14/rollout-old.jsonl")),
            read_file(kCodexFixtures / kOpenaiSession));
}

// The folders a migration makes are made durable in their parents (the backup root's missing
// parents too), and so is the removal of the backup folder once a restore is done: after a power
// loss the backups neither vanish nor come back.
TEST(Restore, FoldersMadeAndRemovedAreDurable) {
  CodexHome h;
  populate(h);
  const auto root = h.dir / "made" / "backups";
  std::vector<std::pair<std::filesystem::path, bool>> synced;  // folder, run folder there then
  std::filesystem::path run;
  set_folder_sync_observer_for_tests([&](const std::filesystem::path& folder) {
    synced.emplace_back(folder, !run.empty() && std::filesystem::exists(run));
  });
  MigrationOptions options;
  options.codex_home = h.home;
  options.backup_root = root;
  options.target = "corvane";
  options.sources = {"openai"};
  const auto migrated = migrate_provider_bucket(options);
  ASSERT_TRUE(migrated.has_value()) << migrated.error().text();
  const std::filesystem::path manifest = *migrated->manifest;
  run = manifest.parent_path();
  const auto was_synced = [&](const std::filesystem::path& folder) {
    return std::any_of(synced.begin(), synced.end(),
                       [&](const auto& entry) { return entry.first == folder; });
  };
  EXPECT_TRUE(was_synced(h.dir.path()));
  EXPECT_TRUE(was_synced(h.dir / "made"));
  EXPECT_TRUE(was_synced(root));
  EXPECT_TRUE(was_synced(run));

  synced.clear();
  const auto restored = restore_provider_bucket(manifest, h.home);
  set_folder_sync_observer_for_tests({});
  ASSERT_TRUE(restored.has_value()) << restored.error().text();
  EXPECT_FALSE(std::filesystem::exists(run));
  EXPECT_TRUE(std::any_of(synced.begin(), synced.end(), [&](const auto& entry) {
    return entry.first == root && !entry.second;
  })) << "the backup root was not synced after the backup folder was removed";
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

// A restore that has succeeded took its manifest with its backups: a second one changes nothing.
TEST(Restore, SecondRunFindsNoManifest) {
  CodexHome h;
  const auto manifest = migrated(h);
  ASSERT_EQ(restore(h, manifest).exit_code, 0);
  const auto sessions = h.session_bytes();
  const auto rows = read_threads(h.database);
  const ProcessResult again = restore(h, manifest);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(again.err.starts_with("Error: 无法读取迁移清单：" + manifest.string())) << again.err;
  EXPECT_EQ(h.session_bytes(), sessions);
  EXPECT_EQ(read_threads(h.database), rows);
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
