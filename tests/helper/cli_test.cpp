// The command frame as a caller sees it: arguments in, exact bytes and exit status out.
#include <gtest/gtest.h>

#include <map>

#include "history_fixture.h"
#include "home_snapshot.h"

namespace corvane::test {
namespace {

// Covers three outcomes of the argument checks: a missing command, option or value fails with one
// exact line, an unknown argument is refused while a snapshot of the directory stays equal, and
// complete lines pass. The first test needs no files, because its runs stop before the paths
// matter. The other two build an EveryCommandHome and take their lines from its command_lines
// table, so a new command or required option has to be added there to be covered. This constant is
// the tail of the unknown-command message and must list the commands in the helper's own order.
constexpr const char* kUnknown =
    "，可用命令：inspect、migrate、restore、configure、verify、native、rollback-config、model-"
    "catalog";

TEST(CommandFrame, ArgumentFailuresBeforeAnyOperation) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Holds the command and five option pairs but no --catalog, so the case that uses it gets past
  // the other required options and fails on that one.
  const std::vector<std::string> all_configure = {"configure",
                                                  "--codex-home",
                                                  "/nonexistent/h",
                                                  "--gateway",
                                                  "g",
                                                  "--env-key",
                                                  "K",
                                                  "--target",
                                                  "t",
                                                  "--model",
                                                  "m"};
  // The command name is matched whole and by case: "Verify" and "config" are unknown, and an empty
  // string is an unknown command, not a missing one. Options are checked in the command's own
  // order, not the caller's: configure with catalog, model and home given still reports --gateway.
  // An option standing last without a value gets a message of its own.
  const Case cases[] = {
      {{}, "缺少命令"},
      {{"Verify"}, std::string("未知命令 Verify") + kUnknown},
      {{"config", "--codex-home", "x"}, std::string("未知命令 config") + kUnknown},
      {{""}, std::string("未知命令 ") + kUnknown},
      {{"inspect"}, "缺少参数 --codex-home"},
      {{"inspect", "--codex-home"}, "参数 --codex-home 缺少值"},
      {{"configure"}, "缺少参数 --codex-home"},
      {all_configure, "缺少参数 --catalog"},
      {{"configure", "--catalog", "c", "--model", "m", "--codex-home", "h"}, "缺少参数 --gateway"},
      {{"migrate", "--codex-home", "h", "--target", "t"}, "缺少参数 --backup-root"},
      {{"migrate", "--codex-home", "h", "--backup-root", "b", "--target"}, "参数 --target 缺少值"},
      {{"restore", "--codex-home", "h"}, "缺少参数 --manifest"},
      {{"verify", "--target", "corvane"}, "缺少参数 --codex-home"},
      {{"native", "--our-auth-key", "k"}, "缺少参数 --codex-home"},
      {{"rollback-config", "--backup", "b", "--codex-home"}, "参数 --codex-home 缺少值"},
      {{"model-catalog", "--output", "o"}, "缺少参数 --cache"},
      {{"model-catalog", "--cache", "c", "--output"}, "参数 --output 缺少值"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessResult result = run_helper(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Compares the whole stream, so an extra cause line or usage text would fail too.
    EXPECT_EQ(result.err, "Error: " + c.message + "\n");
  }
}

// A home every command can run on: a configuration, a .env with a proxy, a conversation under
// "openai" with its state row, a models cache, and a backup root beside it.
struct EveryCommandHome {
  // Must stay the first member: members are initialised in declaration order, and the paths below
  // are built from it.
  TempDir dir;
  std::filesystem::path home = dir / "codex";
  std::filesystem::path backups = dir / "backups";
  std::filesystem::path catalog = dir / "catalog.json";

  EveryCommandHome() {
    write_file(home / "config.toml", "# mine\nmodel = \"o3\"\n\n[profiles.a]\nmodel = \"x\"\n");
    // A proxy with no bypass line gives configure something to edit in .env, so a write made too
    // early would show in the snapshot.
    write_file(home / ".env", "HTTPS_PROXY=http://127.0.0.1:3128\n");
    write_file(home / ("sessions/2026/01/02/rollout-2026-01-02T03-04-05-" +
                       std::string(kOpenaiSessionId) + ".jsonl"),
               read_file(kCodexFixtures / kOpenaiSession));
    // The row carries the same id as the rollout file name above, which ties the conversation to
    // its state.
    create_state_db(home / "state_5.sqlite", {{kOpenaiSessionId, "openai", "gpt-5"}});
    std::filesystem::copy_file(kCodexFixtures / "models_cache.json", home / "models_cache.json");
    std::filesystem::copy_file(kCodexFixtures / "model_catalog_minimal.json", catalog);
  }

  // A complete command line of each command, as a caller writes it.
  std::map<std::string, std::vector<std::string>> command_lines(
      const std::filesystem::path& manifest) const {
    // Only the restore entry uses manifest, so a caller that wants another command may pass an
    // empty path.
    const std::string h = home.string();
    return {
        {"inspect", {"inspect", "--codex-home", h}},
        {"migrate",
         {"migrate", "--codex-home", h, "--backup-root", backups.string(), "--target", "corvane",
          "--sources", "openai"}},
        {"restore", {"restore", "--manifest", manifest.string(), "--codex-home", h}},
        {"configure",
         {"configure", "--codex-home", h, "--gateway", "http://127.0.0.1:9/v1", "--env-key",
          "CORVANE_API_KEY", "--target", "corvane", "--model", "gpt-5.6-terra", "--catalog",
          catalog.string()}},
        {"verify", {"verify", "--codex-home", h, "--target", "corvane", "--env-key", "K"}},
        {"native", {"native", "--codex-home", h}},
        {"rollback-config",
         {"rollback-config", "--codex-home", h, "--backup", (home / "config.toml").string()}},
        {"model-catalog",
         {"model-catalog", "--cache", (home / "models_cache.json").string(), "--output",
          (dir / "out.json").string(), "--models", "gpt-5.6-terra"}},
    };
  }
};

TEST(CommandFrame, UnknownArgumentsAreRefusedBeforeAnythingChanges) {
  EveryCommandHome h;
  // Misspelt options, a stray word and another command's option, wherever they stand. An option
  // that takes a value swallows the argument after it: migrate's own --backup-root leaves
  // "--dryrun" to be refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> extras = {
      {{"--dryrun"}, "--dryrun"},
      {{"--taget", "corvane"}, "--taget"},
      {{"stray"}, "stray"},
      {{"--backup-root", "x", "--dryrun"}, "--backup-root"},
  };
  // Runs one command line with each of the four extras at two positions, eight runs a command and
  // 64 over the eight commands.
  const auto expect_refused = [&](const std::vector<std::string>& args) {
    for (const auto& [extra, named] : extras) {
      const std::string refused =
          args.front() == "migrate" && extra.front() == "--backup-root" ? "--dryrun" : named;
      for (const bool in_front : {false, true}) {
        std::vector<std::string> line = args;
        // Position 1 keeps the command word in front: inspect --codex-home h becomes inspect
        // --dryrun --codex-home h, then the same line with --dryrun last.
        line.insert(in_front ? line.begin() + 1 : line.end(), extra.begin(), extra.end());
        SCOPED_TRACE(testing::PrintToString(line));
        // Covers the whole temporary directory, not just the home, because backups and out.json
        // would appear beside it.
        const Snapshot before = take_snapshot(h.dir.path());
        const ProcessResult result = run_helper(line);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error: 未知参数 " + refused + "\n");
        EXPECT_EQ(take_snapshot(h.dir.path()), before);
      }
    }
  };
  for (const auto& [command, args] : h.command_lines(h.dir / "none.json")) {
    if (command != "restore") expect_refused(args);
  }

  // A real migration, so that restore has a manifest to undo.
  const ProcessResult migrated = run_helper(h.command_lines({}).at("migrate"));
  ASSERT_EQ(migrated.exit_code, 0) << migrated.err;
  // The backup root did not exist before this migration, so its first entry is the folder the
  // migration made. The exit status is asserted first because an empty directory has no entry to
  // dereference.
  const auto manifest = std::filesystem::directory_iterator(h.backups)->path() / "manifest.json";
  ASSERT_TRUE(std::filesystem::exists(manifest));
  expect_refused(h.command_lines(manifest).at("restore"));

  // The first failing required option is still reported first.
  EXPECT_EQ(run_helper({"restore", "--bogus", "--codex-home", "h"}).err,
            "Error: 缺少参数 --manifest\n");
}

TEST(CommandFrame, EveryCommandLineOfACallerIsAccepted) {
  EveryCommandHome h;
  // Options in another order or repeated are no unknown arguments: none of these runs fails on
  // its arguments.
  const auto lines = h.command_lines(h.dir / "no-manifest.json");
  // Two lines for each of the eight commands and four written by hand make 20 runs.
  std::vector<std::vector<std::string>> variants;
  for (const auto& [command, args] : lines) {
    variants.push_back(args);
    std::vector<std::string> repeated = args;
    // Appends the first option with its value once more, as in inspect --codex-home h --codex-home
    // h. The range comes from args, not repeated, since a vector may not insert a range of its own
    // elements.
    repeated.insert(repeated.end(), args.begin() + 1, args.begin() + 3);
    variants.push_back(repeated);
  }
  variants.push_back({"restore", "--codex-home", h.home.string(), "--manifest",
                      (h.dir / "no-manifest.json").string()});
  variants.push_back({"migrate", "--codex-home", h.home.string(), "--backup-root",
                      h.backups.string(), "--target", "corvane", "--skip-sessions", "--dry-run",
                      "--available-models", "a,b", "--default-model", "a"});
  // The flag stands first on purpose of the check: if it took a value, it would swallow
  // --codex-home and the run would fail on its arguments.
  variants.push_back({"configure", "--requires-openai-auth", "--codex-home", h.home.string(),
                      "--gateway", "http://127.0.0.1:9/v1", "--env-key", "K", "--target", "t",
                      "--model", "m", "--catalog", h.catalog.string(), "--bearer-token", "sk-x"});
  variants.push_back({"native", "--codex-home", h.home.string(), "--our-auth-key", "sk-x"});
  for (const auto& line : variants) {
    SCOPED_TRACE(testing::PrintToString(line));
    // The exit status is not checked. The restore lines name a manifest that does not exist, and
    // all runs share one home, so a later run meets what an earlier one changed.
    const ProcessResult result = run_helper(line);
    EXPECT_EQ(result.err.find("未知参数"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("缺少参数"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace corvane::test
