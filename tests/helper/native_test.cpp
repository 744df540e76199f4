// `native` through the real binary.
#include "config/native.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/env_key_line.h"
#include "home_snapshot.h"
#include "process.h"
#include "state_db.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

const std::filesystem::path kRewrites =
    std::filesystem::path(CORVANE_FIXTURES_DIR) / "codex" / "rewrites";

// Runs the helper's `native` command as a child process on a temporary home directory and checks
// what it prints and leaves on disk. A test fills a Home with a config, a login, key files, an
// `.env` or a state database, calls Home::native, then compares exit code, output and files. The
// two managed blocks below wrap user text, so the expected config is what remains once they are
// cut out. Table cases build a new Home per row, so no row sees files of another.
constexpr const char* kBlocks =
    "# >>> corvane top managed start\nmodel_provider = \"corvane\"\nmodel = \"m\"\n"
    "model_catalog_json = \"corvane-model-catalog.json\"\n# <<< corvane top managed end\n\n";
// Opens with two line breaks because the user text in the table has no final newline. With
// `approval = 1` before it, the expected result is `approval = 1\n`: the blank line goes with the
// block, one line end stays.
constexpr const char* kProviderBlock =
    "\n\n# >>> corvane provider managed start\n[model_providers.corvane]\nname = \"Corvane\"\n"
    "base_url = \"http://127.0.0.1:9/v1\"\nenv_key = \"CORVANE_API_KEY\"\nwire_api = "
    "\"responses\"\n# <<< corvane provider managed end\n";

struct Home {
  // Declaration order matters: `home` is built from `dir` and `config` from `home`, and members
  // are initialized in that order.
  TempDir dir;
  std::filesystem::path home = dir / "codex";
  std::filesystem::path config = home / "config.toml";
  Home() { std::filesystem::create_directories(home); }

  ProcessResult native(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"native", "--codex-home", home.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult result = run_helper(args, ProcessOptions{{}, {"CORVANE_OUR_AUTH_KEY"}, {}});
    // Checked after successful and failed runs alike. It has to be an EXPECT, since gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    EXPECT_FALSE(std::filesystem::exists(home / ".corvane-config.lock"));
    return result;
  }
};

TEST(Native, ConfigLosesEveryGatewayTrace) {
  const struct {
    std::string_view name;
    std::string user;      // text between the managed blocks
    std::string expected;  // config.toml afterwards
    std::string restored;  // "restored_extensions"
  } cases[] = {
      {"only the blocks", "", "", "0"},
      {"dangling provider outside the blocks", "model_provider = \"corvane\"\napproval = 1",
       "approval = 1\n", "0"},
      {"dangling provider written without blanks", "model_provider=\"corvane\"\napproval = 1",
       "approval = 1\n", "0"},
      {"user provider stays",
       "model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"https://x\"",
       "model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"https://x\"\n", "0"},
      {"catalog elsewhere stays", "model_catalog_json = \"other.json\"",
       "model_catalog_json = \"other.json\"\n", "0"},
      {"missing catalog goes", "model_catalog_json = \"/nonexistent/c.json\"\nx = 1", "x = 1\n",
       "0"},
      {"skipped extension re-enabled",
       "[mcp_servers.a]\nurl = \"https://127.0.0.77/\"\nenabled = false # corvane "
       "已跳过：此地址当前不可达",
       "[mcp_servers.a]\nurl = \"https://127.0.0.77/\"\nenabled = true\n", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    // Gives the "catalog elsewhere stays" row an existing target inside the home. The "missing
    // catalog goes" row names a path that does not exist, and there the line is dropped.
    write_file(h.home / "other.json", "{}");
    const std::string before = kBlocks + c.user + kProviderBlock;
    write_file(h.config, before);
    const ProcessResult result = h.native();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(h.config), c.expected);
    // The comma is part of the search so that an expected 1 cannot match a count such as 12.
    EXPECT_NE(result.out.find("\"restored_extensions\": " + c.restored + ","), std::string::npos);
    // The end of the backup's name is not known beforehand, so it is cut out of the output from
    // this prefix up to the closing quote.
    const auto backup_at = result.out.find("config.toml.corvane-native-switch-");
    ASSERT_NE(backup_at, std::string::npos);
    const auto end = result.out.find('"', backup_at);
    EXPECT_EQ(read_file(h.home / result.out.substr(backup_at, end - backup_at)), before);
  }
}

// config.toml as each Codex version left it after its own rewrite of a configured home (the user's
// `model = "o3"` set aside, their MCP server the first table after the top block). Codex takes
// the comments before a table as part of it: 0.140's `mcp add` and every version's `mcp remove`
// drop our top end marker, and the set-aside line with it. Our root lines go all the same, the
// catalog existing where configure found it; what Codex kept of the user's comes back. (These
// homes were configured before configure wrote copies of set-aside lines before the blocks; with
// the copies the lost line comes back too, see CodexRoundTrip.)
TEST(Native, ConfigAfterEachCodexVersionsRewrite) {
  const std::string docs = "[mcp_servers.docs]\ncommand = \"/bin/cat\"\n";
  const std::string newtool = "\n[mcp_servers.newtool]\ncommand = \"/usr/bin/true\"\n";
  const struct {
    std::string_view fixture;
    std::string expected;
  } cases[] = {
      {"configured.toml", "model = \"o3\"\n\n" + docs},
      {"0.140.0-mcp-add.toml", docs + newtool},
      {"0.177.3-mcp-add.toml", "model = \"o3\"\n\n" + docs + newtool},
      {"0.177.4-mcp-add.toml", "model = \"o3\"\n\n" + docs + newtool},
      {"0.140.0-mcp-remove.toml", ""},
      {"0.177.3-mcp-remove.toml", ""},
      {"0.177.4-mcp-remove.toml", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    Home h;
    const std::filesystem::path catalog = h.dir / "catalog.json";
    write_file(catalog, "{}");
    std::string text = read_file(kRewrites / c.fixture);
    const std::size_t at = text.find("@CATALOG@");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, catalog.string());
    write_file(h.config, text);
    const ProcessResult result = h.native();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(h.config), c.expected);
    EXPECT_EQ(read_file(catalog), "{}");
  }
}

// A native switch of such a file that fails after config.toml was written leaves the home as it
// was, file by file: here the copy of .env cannot be written (a folder stands in its place).
TEST(Native, FailedSwitchOfARewrittenFileChangesNothing) {
  Home h;
  std::string text = read_file(kRewrites / "0.140.0-mcp-add.toml");
  text.replace(text.find("@CATALOG@"), 9, (h.dir / "catalog.json").string());
  write_file(h.dir / "catalog.json", "{}");
  write_file(h.config, text);
  write_file(h.home / ".env", std::string(kEnvKeyMarker) + "\nCORVANE_API_KEY=sk-gw\n");
  write_file(h.home / "corvane-model-catalog.json", "{}");
  std::filesystem::create_directories(h.home / ".env.corvane-bak" / "x");
  const Snapshot before = take_snapshot(h.home);
  const ProcessResult result = h.native();
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_EQ(take_snapshot(h.home), before);
}

// The result is held to what the file was: a valid file must stay valid (here the user's own
// set-aside line names a provider that has no table), and a file that was already invalid (a
// table of the user's twice, or beyond the parse bound) still goes back to native.
TEST(Native, ResultIsJudgedAgainstTheFileAsItWas) {
  {
    Home h;
    const std::string before =
        std::string(kBlocks) +
        "# corvane 已暂存，切回原生 Codex 时恢复：model_provider = \"gone\"" + kProviderBlock;
    write_file(h.config, before);
    const ProcessResult result = h.native();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with(
        "Error: 恢复原生配置后校验未通过，config.toml 未被修改\n\nCaused by:\n    配置指向 "
        "model_provider = \"gone\""))
        << result.err;
    EXPECT_EQ(read_file(h.config), before);
  }
  const struct {
    std::string_view name;
    std::string user;
  } invalid[] = {
      {"a table of the user's twice", "[tui]\na = 1\n[tui]\nb = 2"},
      {"beyond the parse bound", "# " + std::string(5 << 20, 'x') + "\n[tui]\na = 1"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    Home h;
    write_file(h.home / "corvane-model-catalog.json", "{}");
    write_file(h.config, kBlocks + c.user + kProviderBlock);
    const ProcessResult result = h.native();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(read_file(h.config), c.user + "\n");
    EXPECT_FALSE(std::filesystem::exists(h.home / "corvane-model-catalog.json"));
  }
}

TEST(Native, AuthFileDecisions) {
  const struct {
    std::string_view name;
    std::string auth;
    std::vector<std::string> key;  // --our-auth-key and its value, or nothing
    bool removed;
  } cases[] = {
      {"ChatGPT login with an API key",
       R"({"auth_mode":"ChatGPT","OPENAI_API_KEY":"sk-gw","tokens":{}})",
       {},
       false},
      {"tokens make a ChatGPT login",
       R"({"OPENAI_API_KEY":"sk-gw","tokens":{"id_token":"x"}})",
       {},
       false},
      {"our key",
       R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-gw"})",
       {"--our-auth-key", "sk-gw"},
       true},
      {"someone else's key",
       R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-mine"})",
       {"--our-auth-key", "sk-gw"},
       false},
      // The user's own `codex login --with-api-key` when the launcher has no key to tell by.
      {"no key given", R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-mine"})", {}, false},
      {"marked, no key given", R"({"corvane_managed":true,"OPENAI_API_KEY":"sk-gw"})", {}, true},
      {"empty key", R"({"OPENAI_API_KEY":""})", {}, false},
      {"marked for the gateway",
       R"({"corvane_managed":true,"tokens":{"a":1}})",
       {"--our-auth-key", "x"},
       true},
      {"not JSON", R"({"OPENAI_API_KEY":)", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    write_file(h.home / "auth.json", c.auth);
    write_file(h.home / "corvane-model-catalog.json", "{}");
    const ProcessResult result = h.native(c.key);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(std::filesystem::exists(h.home / "auth.json"), !c.removed);
    const std::string catalog = "    \"" + (h.home / "corvane-model-catalog.json").string() + "\"";
    const std::string auth = "    \"" + (h.home / "auth.json").string() + "\"";
    EXPECT_NE(result.out.find(c.removed ? "[\n" + auth + ",\n" + catalog + "\n  ]"
                                        : "[\n" + catalog + "\n  ]"),
              std::string::npos)
        << result.out;
    // Only a login that is surely the gateway's goes, and it leaves no copy holding its key; one
    // that stays is byte for byte what it was.
    for (const auto& entry : std::filesystem::directory_iterator(h.home)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("auth.json.corvane-removed-"));
    }
    if (!c.removed) {
      EXPECT_EQ(read_file(h.home / "auth.json"), c.auth);
    }
  }
}

TEST(Native, GatewayFilesKeyLineAndThreads) {
  Home h;
  for (const char* name : {"corvane.key", "corvane-token", "corvane-model-catalog.json"}) {
    write_file(h.home / name, "x");
  }
  write_file(h.home / ".env", "HTTPS_PROXY=http://p\n" + std::string(kEnvKeyMarker) +
                                  "\nCORVANE_API_KEY=sk-gw\nNO_PROXY=127.0.0.1\n");
  create_state_db(h.home / "state_5.sqlite", {{"a", "corvane", "m1"},
                                              {"b", "openai", "m2"},
                                              {"c", "corvane", std::nullopt},
                                              {"d", "other", "m3"}});
  const ProcessResult first = h.native({"--our-auth-key", "sk-gw"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string dir = h.home.string();
  EXPECT_EQ(first.out,
            "{\n  \"config_path\": \"" + dir +
                "/config.toml\",\n  \"backup_path\": null,\n  \"removed_files\": [\n"
                "    \"" +
                dir + "/corvane.key\",\n    \"" + dir + "/corvane-token\",\n    \"" + dir +
                "/corvane-model-catalog.json\"\n  ],\n  \"restored_extensions\": 0,\n"
                "  \"orphaned_threads_reclaimed\": 2,\n  \"skipped_database\": null\n}\n");
  EXPECT_EQ(read_threads(h.home / "state_5.sqlite"),
            (std::vector<ThreadRow>{{"a", "openai", "m1"},
                                    {"b", "openai", "m2"},
                                    {"c", "openai", std::nullopt},
                                    {"d", "other", "m3"}}));
  EXPECT_EQ(read_file(h.home / ".env"), "HTTPS_PROXY=http://p\nNO_PROXY=127.0.0.1\n");
  EXPECT_FALSE(std::filesystem::exists(h.config));

  // A second run finds nothing left to do.
  const ProcessResult second = h.native();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("\"removed_files\": [],"), std::string::npos);
  EXPECT_NE(second.out.find("\"orphaned_threads_reclaimed\": 0,\n"), std::string::npos);
}

// A database without threads has nothing to do; one that cannot be used at all (not a database,
// damaged) is skipped with its reason in the report, and everything else is done.
TEST(Native, DatabasesWithoutThreadsAndBrokenOnes) {
  Home h;
  execute_sql(h.home / "state_5.sqlite", "CREATE TABLE other (x)");
  const ProcessResult no_table = h.native();
  ASSERT_EQ(no_table.exit_code, 0) << no_table.err;
  EXPECT_NE(no_table.out.find("\"orphaned_threads_reclaimed\": 0,\n  \"skipped_database\": null"),
            std::string::npos);

  const std::string garbage(4096, 'x');
  write_file(h.home / "state_5.sqlite", garbage);
  write_file(h.config, std::string(kBlocks) + "x = 1" + kProviderBlock);
  write_file(h.home / "corvane-model-catalog.json", "{}");
  const ProcessResult broken = h.native();
  ASSERT_EQ(broken.exit_code, 0) << broken.err;
  EXPECT_NE(broken.out.find("\"skipped_database\": {\n    \"path\": \"" +
                            (h.home / "state_5.sqlite").string() +
                            "\",\n    \"reason\": \"file is not a database\"\n  }"),
            std::string::npos)
      << broken.out;
  EXPECT_EQ(read_file(h.config), "x = 1\n");
  EXPECT_FALSE(std::filesystem::exists(h.home / "corvane-model-catalog.json"));
  EXPECT_EQ(read_file(h.home / "state_5.sqlite"), garbage);
}

}  // namespace
}  // namespace corvane::test
