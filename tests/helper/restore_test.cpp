// `restore` through the real binary: undoing real migrations, from manifests of this version and
// of earlier ones, and what it gives back where Codex changed things meanwhile.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "history/migrate.h"
#include "history/restore.h"
#include "restore_fixture.h"

namespace corvane::test {
namespace {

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

}  // namespace
}  // namespace corvane::test
