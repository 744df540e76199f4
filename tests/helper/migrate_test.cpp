// `migrate` through the real binary on real Codex homes: recorded session files and a state
// database with Codex's own schema. What it moves, reports and records, and what it leaves alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "digest.h"
#include "history_fixture.h"
#include "migrate_fixture.h"
#include "session_slack.h"

namespace corvane::test {
namespace {

// All four rejected runs share one home and one backup root, so the check at the end that the
// backup root does not exist covers each of them.
TEST(Migrate, InvalidOptionsChangeNothing) {
  CodexHome h;
  // Each case pairs the extra options with the exact message expected between "Error: " and the
  // line feed. The second target is a space and a tab: it is not an empty argument, yet it must be
  // rejected as an empty provider.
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
  // The arguments are spelled out here so that `--codex-home` can name a folder that was never
  // created, while the remaining options are valid and cannot cause the failure themselves.
  const ProcessResult missing =
      run_helper({"migrate", "--codex-home", (h.dir / "gone").string(), "--backup-root",
                  h.backups.string(), "--target", "corvane", "--sources", "openai"});
  EXPECT_EQ(missing.err, "Error: Codex 目录不存在：" + (h.dir / "gone").string() + "\n");
  // Options and the home have to be checked before the backup folder is made; a run that created
  // it first and then failed would be caught here.
  EXPECT_FALSE(std::filesystem::exists(h.backups));
}

// A small migration, with the exact report; a dry run first reports and creates nothing.
TEST(Migrate, ExactReportsOfDryAndRealRun) {
  // The reports are compared as text rather than parsed, so member order, indentation and the
  // final line feed are pinned along with the values.
  CodexHome h;
  h.add_session("sessions/2026/12/15/a.jsonl", kOpenaiSession);
  create_state_db(h.database, {{"t1", "openai", "gpt-5.6-terra"}});
  // This object is nested in the report, hence four spaces before its members and two before its
  // closing brace. The counts of 1 come from the single session file and the single thread created
  // above.
  const std::string inspected_before =
      "{\n    \"codex_home\": \"" + h.home.string() +
      "\",\n    \"session_files\": 1,\n    \"session_provider_counts\": [\n      {\n        "
      "\"provider\": \"openai\",\n        \"count\": 1\n      }\n    ],\n    \"state_db_exists\": "
      "true,\n    \"state_provider_counts\": [\n      {\n        \"provider\": \"openai\",\n      "
      "  \"count\": 1\n      }\n    ]\n  }";
  std::string inspected_after = inspected_before;
  // The search starts from the beginning each time and ends because "corvane" does not contain
  // "openai". The 6 is the length of "openai". The counts need no change, since the only file and
  // the only thread both move.
  for (std::size_t at; (at = inspected_after.find("openai")) != std::string::npos;)
    inspected_after.replace(at, 6, "corvane");
  // `manifest` and `after` are pasted in as raw JSON, so a caller passes either a bare null or
  // text that already has its quotes or braces. One `changed` serves for both files and rows
  // because this home has one of each.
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

  // The dry run has to come first: the real run on the same home must then still report the
  // untouched state as `before`. A dry run gives 0 for both change counts, not the number it would
  // have changed.
  const ProcessResult dry =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai", "--dry-run"}));
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, report("null", "null", true, 0));
  EXPECT_FALSE(std::filesystem::exists(h.backups));
  // The thread is read directly from the database; that the session file still names openai is
  // shown by the `before` part of the real run's report.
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
  // The same conversation with CRLF line ends shows that a carriage return before the first line
  // feed survives the rewriting of that line.
  const auto moved_crlf = h.write_session("archived_sessions/rollout-crlf.jsonl", crlf(openai));
  const auto stays = h.add_session("sessions/2026/12/15/rollout-corvane.jsonl", kCorvaneSession);
  // This provider is neither a source nor the target, so the file must stay as it is, just like
  // the one that already names the target.
  const auto other = h.write_session(
      "sessions/2026/12/15/other.jsonl",
      "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"anthropic\"}}\n");
  // The rows combine providers with kinds of model: a1 has another provider and an unlisted model,
  // c1 a listed model behind a "gw::" prefix, e1 an empty model, n1 a null one, o1 a listed one
  // and o2 an unlisted one. They stand in id order, the order in which the results are compared
  // below.
  const std::vector<ThreadRow> rows = {{"a1", "anthropic", "claude-9"},
                                       {"c1", "corvane", "gw::gpt-6.3-astra"},
                                       {"e1", "corvane", ""},
                                       {"n1", "openai", std::nullopt},
                                       {"o1", "openai", "gpt-5.6-terra"},
                                       {"o2", "openai", "gpt-4o"}};
  create_state_db(h.database, rows);
  // These bytes must be read before the run, as they are what the files are compared with
  // afterwards.
  const auto untouched = std::vector{read_file(stays), read_file(other)};

  const std::vector<std::string> args =
      with_gateway_models({"--target", "corvane", "--sources", "openai"});
  const ProcessResult result = run_helper(h.migrate_args(args));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Ordered report = Ordered::parse(result.out);
  // Providers change in n1, o1 and o2, which makes 3 rows. Models change in a1, c1 and o2, which
  // also makes 3: o1 already has a listed model, and the empty and null models are not replaced.
  // o2 counts in both figures.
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
    // The slot begins at the opening quote of the provider. Quotes included, "corvane" takes 9
    // bytes, so the search for the end of the padding starts at `slot + 9`.
    const std::size_t slot = now.find("\"corvane\"");
    ASSERT_NE(slot, std::string::npos);
    const std::size_t end = now.find_first_not_of(' ', slot + 9);
    EXPECT_GE(end - slot, 48u);
    // `end` is one past the slot, so its last byte is `end - 1`. A slot of 48 bytes at 464 ends at
    // 511 and lies in sector 0, while dividing `end` itself, 512, would wrongly give sector 1.
    EXPECT_EQ(slot / 512, (end - 1) / 512);
    // `first_line` cuts at the line feed and leaves a carriage return in place, so the result must
    // end with one for the CRLF file and not for the other.
    EXPECT_EQ(first_line(now).ends_with("\r"), file == moved_crlf);
  }
  EXPECT_EQ((std::vector{read_file(stays), read_file(other)}), untouched);

  // Manifest: fixed member order, absolute paths, entries in processing order.
  const auto dir = h.migration_dir();
  const std::string manifest_text = read_file(dir / "manifest.json");
  // `Ordered` keeps members in the order they were read. Plain nlohmann::json sorts its keys,
  // which would hide the file's order from the key checks and make the dump differ from the text.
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
  // Files under `sessions` are recorded before those under `archived_sessions`, which is not
  // alphabetical order.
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
    // The size is that of the whole file after the switch, whereas the two digests below cover
    // just the first line.
    EXPECT_EQ(jsonl[i]["after_size"], read_file(file).size());
    EXPECT_EQ(jsonl[i]["session_id"], kOpenaiSessionId);
    EXPECT_EQ(jsonl[i]["original_provider"], "openai");
    // Each byte is hashed at most once: the digests on record are those of the first line.
    EXPECT_EQ(jsonl[i]["before_sha256"], sha256(first_line(i == 0 ? openai : crlf(openai)) + "\n"));
    // `first_line` drops the line feed, so it is added again: the digest includes it, and for the
    // CRLF file the carriage return as well.
    EXPECT_EQ(jsonl[i]["after_sha256"], sha256(first_line(read_file(file)) + "\n"));
    // The slot is all that is kept of a conversation: restore writes the old provider back there.
    const std::string now = read_file(file);
    // The offset counts bytes from the start of the file, so `slot_after` must be found at exactly
    // that place in the migrated bytes.
    const std::size_t offset = jsonl[i]["slot_offset"].get<std::size_t>();
    const std::string after = jsonl[i]["slot_after"];
    const std::string before = jsonl[i]["slot_before"];
    EXPECT_EQ(now.substr(offset, after.size()), after);
    EXPECT_TRUE(after.starts_with("\"corvane\"    ")) << after;
    // Both slot texts have one length, so writing one over the other moves no later byte. "openai"
    // with its quotes takes 8 bytes; in a slot of 48 bytes, 40 spaces would follow it.
    EXPECT_EQ(before, "\"openai\"" + std::string(after.size() - 8, ' '));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "jsonl"));

  // Threads: moved rows first (each with its model, replaced or not), then model-only rows.
  const Ordered state_rows = manifest["state_rows"];
  // Five of the six threads are on record. e1 is missing because it already had the target
  // provider and its empty model was not replaced.
  ASSERT_EQ(state_rows.size(), 5u);
  // Looking entries up by id leaves their order within each group open; the loop pins just the
  // order of the groups.
  std::map<std::string, Ordered> by_id;
  for (std::size_t i = 0; i < state_rows.size(); ++i) {
    by_id[state_rows[i]["id"]] = state_rows[i];
    // The comparison works both ways: the first three entries must come from openai, and the later
    // ones must not.
    EXPECT_EQ(state_rows[i]["original_provider"] == "openai", i < 3) << i;
  }
  EXPECT_EQ(by_id["o1"], Ordered::parse(R"({"id":"o1","original_provider":"openai",
                                            "original_model":"gpt-5.6-terra"})"));
  // A null model is recorded by leaving `original_model` out, not by writing null or an empty
  // string.
  EXPECT_EQ(by_id["n1"], Ordered::parse(R"({"id":"n1","original_provider":"openai"})"));
  EXPECT_EQ(
      by_id["o2"],
      Ordered::parse(R"({"id":"o2","original_provider":"openai","original_model":"gpt-4o"})"));
  EXPECT_EQ(by_id["c1"], Ordered::parse(R"({"id":"c1","original_provider":"corvane",
                                            "original_model":"gw::gpt-6.3-astra"})"));
  EXPECT_EQ(
      by_id["a1"],
      Ordered::parse(R"({"id":"a1","original_provider":"corvane","original_model":"claude-9"})"));
  // Models are replaced whatever the provider: a1 stays with anthropic but gets the default model.
  // c1 loses its prefix and keeps gpt-6.3-astra, because that name is on the list; it does not
  // fall back to the default.
  EXPECT_EQ(read_threads(h.database), (std::vector<ThreadRow>{{"a1", "anthropic", "gpt-5.6-terra"},
                                                              {"c1", "corvane", "gpt-6.3-astra"},
                                                              {"e1", "corvane", ""},
                                                              {"n1", "corvane", std::nullopt},
                                                              {"o1", "corvane", "gpt-5.6-terra"},
                                                              {"o2", "corvane", "gpt-5.6-terra"}}));
  // The backup must hold the rows as they were before the run, so it has to be taken before any
  // thread is updated.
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
    // Besides the manifest's length, this number decides which provider the session must end up
    // with: 1 means it moved, 0 means it still names openai.
    std::size_t jsonl_entries;
    std::size_t state_entries;
  };
  // Both threads have a model that is not on the gateway's list, one under the target provider and
  // one under the source. A case that replaces models therefore changes both, and a case that
  // moves providers changes o1 alone.
  const std::vector<ThreadRow> rows = {{"c1", "corvane", "gpt-4o"}, {"o1", "openai", "gpt-4o"}};
  // With no sources, a list and a default model still give the run work to do: both models change,
  // while o1 and the session keep openai. A list without a default replaces no model, as there is
  // nothing to put in its place, so gpt-4o stays and just the provider of o1 moves.
  const Case cases[] = {
      {"skip sessions",
       {"--target", "corvane", "--sources", "openai", "--skip-sessions"},
       true,
       {{"c1", "corvane", "gpt-4o"}, {"o1", "corvane", "gpt-4o"}},
       0,
       1},
      {"no database", {"--target", "corvane", "--sources", "openai"}, false, {}, 1, 0},
      {"models only",
       with_gateway_models({"--target", "corvane"}),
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
    // A new home for each case keeps one run's changes and migration folder out of the next.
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
    // Without a database the member is still written, as null, so the manifest has the same
    // members either way.
    EXPECT_EQ(manifest["state_db_backup"].is_null(), !c.database);
    EXPECT_EQ(session_provider(session), c.jsonl_entries == 1 ? "corvane" : "openai");
    if (c.database) {
      EXPECT_EQ(read_threads(h.database), c.rows_after);
    }
    // The `state` folder is made even when there is no database to copy into it.
    EXPECT_TRUE(std::filesystem::is_directory(h.migration_dir() / "state"));
    EXPECT_FALSE(std::filesystem::exists(h.migration_dir() / "jsonl"));
  }
}

// Files in the session folders whose first line is no session header are not conversations:
// migrate and restore leave their bytes alone and the manifest does not list them.
TEST(Migrate, FilesWithoutASessionHeaderAreLeftAlone) {
  // The second file has a real session header, but on its second line, and its first line carries
  // a `model_provider` in a payload of another type: both the position and the type count. The
  // array holds the right words in the wrong shape, and the last file has no line feed to end its
  // first line.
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
  // Called once after migrate and once after restore, so a change made by either command is told
  // apart.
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
  // Restore puts the old provider back but leaves the padding of the slot in the first line, so
  // the spaces are taken out before comparing with the recorded file.
  EXPECT_EQ(without_slack(read_file(session)), openai);
}

// Entries that are no conversation one can move (a pipe or a link to nowhere named *.jsonl, a file
// whose name is not UTF-8 and so cannot be put on record) are left alone and listed, by inspect
// and by migrate; every other conversation moves.
TEST(Migrate, OddEntriesAreLeftAloneAndListed) {
  CodexHome h;
  const std::string openai = read_file(kCodexFixtures / kOpenaiSession);
  const auto plain = h.add_session("sessions/2026/12/01/plain.jsonl", kOpenaiSession);
  // The byte E9 would have to start a sequence of three bytes in UTF-8, but a dot follows it, so
  // the name is not valid UTF-8.
  const auto odd_name = h.home / "sessions/2026/12/01" / std::string("caf\xe9.jsonl");
  write_file(odd_name, openai);
  const auto pipe = h.home / "sessions/2026/12/01/pipe.jsonl";
  // Opening a pipe for reading blocks until a writer appears, so a run that tried to read this
  // entry like a session file would hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto dangling = h.home / "archived_sessions/gone.jsonl";
  // Creating a link does not create its parent folder, and nothing else in this test has made
  // `archived_sessions`.
  std::filesystem::create_directories(dangling.parent_path());
  std::filesystem::create_symlink("/nonexistent/x", dangling);
  create_state_db(h.database, {{"o1", "openai", "gpt-4o"}});

  const ProcessResult inspected = run_helper({"inspect", "--codex-home", h.home.string()});
  ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
  const Ordered inspection = Ordered::parse(inspected.out);
  // Inspect counts two files, the plain one and the oddly named one: that name is an obstacle to
  // recording a move, not to reading the file.
  EXPECT_EQ(inspection["session_files"], 2);
  EXPECT_EQ(inspection["session_entries_skipped"], (Ordered{pipe.string(), dangling.string()}));

  const ProcessResult result =
      run_helper(h.migrate_args({"--target", "corvane", "--sources", "openai"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Ordered report = Ordered::parse(result.out);
  // One file moves although inspect counted two. The one left behind is listed with its bad byte
  // replaced by U+FFFD, the bytes EF BF BD, since JSON text must be valid UTF-8.
  EXPECT_EQ(report["jsonl_files_changed"], 1);
  EXPECT_EQ(report["jsonl_files_skipped"],
            (Ordered{h.home.string() + "/sessions/2026/12/01/caf\xef\xbf\xbd.jsonl"}));
  EXPECT_EQ(session_provider(plain), "corvane");
  EXPECT_EQ(read_file(odd_name), openai);
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  // `is_symlink` looks at the link itself; `exists` would follow it to the absent target and
  // return false even with the link in place.
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(read_threads(h.database), (std::vector<ThreadRow>{{"o1", "corvane", "gpt-4o"}}));
}

// What killed runs leave is swept by the next run, in the session folders and the backup root:
// temporaries of session files and migration folders without a manifest, once an hour old; a
// younger temporary (a run may be writing it) and a migration with its manifest stay.
TEST(Migrate, LeftoversOfKilledRunsAreSwept) {
  CodexHome h;
  h.add_session("sessions/2026/12/01/a.jsonl", kOpenaiSession);
  // The stamps in the names of temporaries and migration folders are milliseconds since the epoch,
  // so the test builds them from the same clock and unit.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Two hours are 7,200,000 ms, well past the limit of one hour, so the time the test itself takes
  // cannot tip the result.
  const std::string old_stamp = std::to_string(now - 2 * 3'600'000);
  const std::string young_stamp = std::to_string(now);
  // The modification time is set back as well, so that a leftover is old both by its name and by
  // its file time.
  const auto aged = [](const std::filesystem::path& path) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    return path;
  };
  const auto folder = h.home / "sessions/2026/12/01";
  const auto old_named = aged(h.write_session("sessions/2026/12/01/a.tmp-4242-" + old_stamp, "x"));
  // A second form of temporary name, hidden and without the session's name, in a nested folder of
  // the archive: the sweep has to recognise both forms and go down into subfolders.
  const auto old_short = aged(
      h.write_session("archived_sessions/2026/.corvane-3.tmp-4242-" + old_stamp, "conversation"));
  const auto young = h.write_session("sessions/2026/12/01/b.tmp-4242-" + young_stamp, "x");
  // This file is just as old and has ".tmp-" in its name, but no numbers follow, so age alone must
  // not get it removed.
  const auto unrelated = aged(h.write_session("sessions/2026/12/01/notes.tmp-x", "kept"));
  const auto empty_run = h.backups / ("provider-migration-" + old_stamp);
  write_file(empty_run / "state/state_5.sqlite", "");
  // The folder is aged after its contents are written, because creating an entry in a folder
  // renews the folder's modification time.
  aged(empty_run);
  // Three hours rather than two give this folder a name of its own. It is older than the one to be
  // swept, so its manifest is what keeps it.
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
  // The run that sweeps also does its own work: the session beside the leftovers is migrated as
  // usual.
  EXPECT_EQ(session_provider(folder / "a.jsonl"), "corvane");
}

}  // namespace
}  // namespace corvane::test
