// A gateway round trip through the real binary: `configure` (once or more), then `native`, gives
// the user back what they had, leaves no gateway key behind, and a failure changes nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/env_key_line.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/set_aside.h"
#include "history_fixture.h"
#include "process.h"
#include "state_db.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
constexpr const char* kToken = "sk-gw-roundtrip-77aa";

// Every file below a folder: bytes and permission bits by relative path.
using Snapshot = std::map<std::string, std::pair<std::string, unsigned>>;

Snapshot snapshot(const std::filesystem::path& root) {
  Snapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat status {};
    ::stat(entry.path().c_str(), &status);
    files[std::filesystem::relative(entry.path(), root).string()] = {read_file(entry.path()),
                                                                     status.st_mode & 0777};
  }
  return files;
}

std::vector<std::string> files_holding(const std::filesystem::path& root, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& [name, file] : snapshot(root)) {
    if (file.first.find(text) != std::string::npos) found.push_back(name);
  }
  return found;
}

struct Home {
  TempDir dir;
  std::filesystem::path home = dir / "codex";
  std::filesystem::path config = home / "config.toml";
  std::filesystem::path catalog = dir / "catalog.json";

  Home() {
    std::filesystem::create_directories(home);
    std::filesystem::copy_file(kFixtures / "codex/model_catalog_minimal.json", catalog);
  }

  ProcessResult configure(const std::string& env_key = "CORVANE_API_KEY",
                          const std::string& token = kToken) const {
    return run_helper({"configure", "--codex-home", home.string(), "--gateway",
                       "http://127.0.0.1:9/v1", "--env-key", env_key, "--target", "corvane",
                       "--model", "gpt-5.6-terra", "--catalog", catalog.string()},
                      {{{"CORVANE_BEARER_TOKEN", token}}, {"CORVANE_BEARER_TOKEN"}, {}});
  }

  ProcessResult native(std::optional<std::string> key = kToken) const {
    ProcessOptions options{{}, {"CORVANE_OUR_AUTH_KEY"}, {}};
    if (key) options.environment["CORVANE_OUR_AUTH_KEY"] = *key;
    return run_helper({"native", "--codex-home", home.string()}, options);
  }

  std::vector<std::string> copies(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("config.toml." + std::string(kind))) out.push_back(name);
    }
    return out;
  }
};

// A config as people keep it: comments, the three root keys the gateway takes over, a profile
// that sets its own model, extension and provider tables.
const std::string kEveryday = R"(# my Codex settings
model = "gpt-5.5"
model_provider = "mine"
model_catalog_json = "my-models.json"
approval_policy = "on-request"
  model_reasoning_effort = "high"

[model_providers.mine]
name = "Mine"
base_url = "https://models.example/v1"

[profiles.deep]
model = "gpt-5.5-pro"

[mcp_servers.docs]
command = "docs-mcp"
args = ["--stdio"]
)";

// Each config comes back byte for byte after one, two and three runs of `configure`; while the
// gateway is in use, each of the user's root lines that the top block replaces waits inside the
// file, marked, whatever it points at and however it is spelled.
TEST(RoundTrip, UserConfigComesBackByteForByte) {
  const struct {
    std::string_view name;
    std::string config;
  } cases[] = {
      {"everyday config", kEveryday},
      {"only root keys", "model = \"gpt-5.5\"\n"},
      {"root keys after comments and before the first table",
       "# hi\n\nmodel_provider = \"mine\"\nmodel = \"o3\"\n\n[model_providers.mine]\nbase_url = "
       "\"https://m.example\"\n"},
      {"no root keys of ours", "[tui]\nnotifications = true\n"},
      // Codex's built-in providers have no table; a catalog the user has not made yet.
      {"built-in openai provider", "model_provider = \"openai\"\nmodel = \"o3\"\n"},
      {"built-in ollama provider", "model_provider = \"ollama\"\n\n[tui]\nanimations = false\n"},
      {"built-in lmstudio provider", "model = \"qwen3\"\nmodel_provider = \"lmstudio\"\n"},
      {"catalog that does not exist", "model_catalog_json = \"nope.json\"\n"},
      // Every spelling TOML allows for a bare root key.
      {"no spaces", "model=\"x\"\nmodel_provider=\"openai\"\n"},
      {"many spaces and tabs", "model   =  \"x\"\n\tmodel_provider\t=\t\"openai\"\n"},
      {"quoted keys", "\"model\" = \"x\"\n'model_catalog_json' = 'nope.json'\n"},
      {"quoted keys without spaces", "\"model_provider\"=\"ollama\"\n"},
  };
  for (const auto& c : cases) {
    for (const int configure_runs : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << c.name << ", configure " << configure_runs << "x");
      Home h;
      write_file(h.home / "my-models.json",
                 read_file(kFixtures / "codex/model_catalog_minimal.json"));
      write_file(h.config, c.config);
      for (int run = 0; run < configure_runs; ++run) {
        const ProcessResult configured = h.configure();
        ASSERT_EQ(configured.exit_code, 0) << configured.err;
      }
      const std::string gateway = read_file(h.config);
      bool inside_table = false;
      for (const std::string_view line : split_lines(c.config)) {
        inside_table = inside_table || line.starts_with('[');
        const auto key = assigned_root_key(line);
        if (inside_table || !key || std::ranges::find(kTopBlockKeys, *key) == kTopBlockKeys.end())
          continue;
        EXPECT_NE(gateway.find(std::string(kSetAsideMarker) + std::string(line) + "\n"),
                  std::string::npos)
            << gateway;
      }
      const ProcessResult restored = h.native();
      ASSERT_EQ(restored.exit_code, 0) << restored.err;
      EXPECT_EQ(read_file(h.config), c.config);
    }
  }
}

TEST(RoundTrip, SetAsideLinesComeBackUnlessTheUserSetTheKeyAgain) {
  const std::string marker(kSetAsideMarker);
  const struct {
    std::string_view name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"back at its place", "a = 1\n" + marker + "model = \"x\"\nb = 2",
       "a = 1\nmodel = \"x\"\nb = 2"},
      {"indentation kept", marker + "  model = \"x\"", "  model = \"x\""},
      {"a root line written meanwhile wins", "model = \"new\"\n" + marker + "model = \"old\"",
       "model = \"new\"\n" + marker + "model = \"old\""},
      {"only the first of two set-aside lines",
       marker + "model = \"a\"\n" + marker + "model = \"b\"",
       "model = \"a\"\n" + marker + "model = \"b\""},
      {"inside a table it is a comment like any other", "[t]\n" + marker + "model = \"x\"",
       "[t]\n" + marker + "model = \"x\""},
      {"any spelling comes back as written", marker + "\"model\"=\"x\"", "\"model\"=\"x\""},
      {"a quoted root line written meanwhile wins",
       "'model' = \"new\"\n" + marker + "model=\"old\"",
       "'model' = \"new\"\n" + marker + "model=\"old\""},
      {"a dotted key is another key", "model.x = 1\n" + marker + "model = \"x\"",
       "model.x = 1\nmodel = \"x\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(restore_set_aside_lines(c.text), c.expected) << c.name;
  // Setting aside is idempotent: marked lines are comments, not root keys.
  const std::vector<std::string_view> keys = {"model"};
  const std::string once = set_aside_root_keys(
      "model = \"x\"\n\"model\"=\"z\"\nmodels = 1\nmodel.a = 2\n[p]\nmodel = \"y\"", keys);
  EXPECT_EQ(once, marker + "model = \"x\"\n" + marker +
                      "\"model\"=\"z\"\nmodels = 1\nmodel.a = 2\n[p]\nmodel = \"y\"");
  EXPECT_EQ(set_aside_root_keys(once, keys), once);
}

TEST(RoundTrip, NoGatewayKeyIsLeftAnywhereAfterNative) {
  Home h;
  write_file(h.config, kEveryday);
  write_file(h.home / "my-models.json", "{}");
  write_file(h.home / ".env", "HTTPS_PROXY=http://proxy.local:3128\n");
  ASSERT_EQ(h.configure().exit_code, 0);
  ASSERT_EQ(h.configure().exit_code, 0);  // a second run backs up a config holding the key
  // The launcher's own copy of a failed attempt, and a login written for the gateway.
  write_file(h.home / "config.toml.corvane-failed-1", read_file(h.config));
  write_file(h.home / "auth.json",
             R"({"auth_mode":"apikey","OPENAI_API_KEY":")" + std::string(kToken) + "\"}");
  // Logins set aside by runs stopped before they finished: ours goes, the user's own stays.
  write_file(h.home / "auth.json.corvane-removed-1",
             R"({"auth_mode":"apikey","OPENAI_API_KEY":")" + std::string(kToken) + "\"}");
  const std::string own_login = R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk-mine"})";
  write_file(h.home / "auth.json.corvane-removed-2", own_login);
  ASSERT_FALSE(files_holding(h.home, kToken).empty());

  const ProcessResult restored = h.native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(files_holding(h.home, kToken), std::vector<std::string>{});
  EXPECT_EQ(read_file(h.home / "auth.json.corvane-removed-2"), own_login);
  EXPECT_EQ(read_file(h.config), kEveryday);
  // The copy of the user's own configuration from before the gateway is kept as it was.
  std::size_t own_copies = 0;
  for (const auto& name : h.copies("corvane-backup-"))
    own_copies += read_file(h.home / name) == kEveryday ? 1 : 0;
  EXPECT_EQ(own_copies, 1u);
  // The proxy bypass stays; the key line and its marker are gone.
  EXPECT_EQ(read_file(h.home / ".env"),
            "HTTPS_PROXY=http://proxy.local:3128\nNO_PROXY=127.0.0.1\nno_proxy=127.0.0.1\n");
}

TEST(RoundTrip, AnotherEnvKeyReplacesTheOldMarkedLineAndNativeRemovesAnyName) {
  Home h;
  write_file(h.home / ".env", "MY_VAR=1\n");
  ASSERT_EQ(h.configure("OLD_GATEWAY_KEY", "sk-old").exit_code, 0);
  ASSERT_EQ(h.configure("CORVANE_API_KEY", "sk-new").exit_code, 0);
  EXPECT_EQ(read_file(h.home / ".env"),
            "MY_VAR=1\n" + std::string(kEnvKeyMarker) + "\nCORVANE_API_KEY=sk-new\n");

  ASSERT_EQ(h.configure("ANOTHER_KEY", "sk-3").exit_code, 0);
  const ProcessResult restored = h.native(std::nullopt);
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(read_file(h.home / ".env"), "MY_VAR=1\n");
}

TEST(RoundTrip, OwnCopiesAreBoundedAndTheUsersOwnIsKept) {
  Home h;
  write_file(h.config, kEveryday);
  write_file(h.home / "my-models.json", "{}");
  for (int run = 0; run < 8; ++run)
    ASSERT_EQ(h.configure().exit_code, 0);
  // Files that only look like our copies are not ours to remove.
  write_file(h.home / "config.toml.corvane-backup-client-17", "launcher's");
  write_file(h.home / "config.toml.corvane-backup-notes", "user's");
  ASSERT_EQ(h.configure().exit_code, 0);

  const auto backups = h.copies("corvane-backup-");
  // Five newest stamped copies, the user's own pre-gateway copy, and the two look-alikes.
  EXPECT_EQ(backups.size(), 8u);
  std::size_t own = 0;
  for (const auto& name : backups)
    own += read_file(h.home / name) == kEveryday ? 1 : 0;
  EXPECT_EQ(own, 1u);
  EXPECT_TRUE(std::filesystem::exists(h.home / "config.toml.corvane-backup-client-17"));
  EXPECT_TRUE(std::filesystem::exists(h.home / "config.toml.corvane-backup-notes"));
}

// `.env` that cannot be read: with a key to write, nothing at all changes; with nothing to write
// into it, it is passed over and the switch completes.
TEST(RoundTrip, UnreadableEnvIsAllOrNothing) {
  Home h;
  write_file(h.config, kEveryday);
  write_file(h.home / "my-models.json", "{}");
  std::filesystem::create_directory(h.home / ".env");
  const Snapshot before = snapshot(h.home);

  const ProcessResult keyed = h.configure();
  EXPECT_EQ(keyed.exit_code, 1);
  EXPECT_EQ(keyed.err, "Error: 无法读取 " + (h.home / ".env").string() +
                           "\n\nCaused by:\n    Is a directory (os error 21)\n");
  EXPECT_EQ(snapshot(h.home), before);

  const ProcessResult keyless = h.configure("CORVANE_API_KEY", "");
  ASSERT_EQ(keyless.exit_code, 0) << keyless.err;
  const ProcessResult restored = h.native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(read_file(h.config), kEveryday);
  EXPECT_TRUE(std::filesystem::is_directory(h.home / ".env"));
}

// Codex recording a turn holds the database: `native` waits 2 s out; at 7 s it fails with the
// database's error and nothing, config.toml included, has changed.
TEST(RoundTrip, NativeWaitsForABusyDatabaseAndChangesNothingWhenItGivesUp) {
  if (!DatabaseHolder::available()) GTEST_SKIP() << "the sqlite3 shell is not installed";
  for (const int held : {2, 7}) {
    SCOPED_TRACE(held);
    Home h;
    write_file(h.config, kEveryday);
    write_file(h.home / "my-models.json", "{}");
    ASSERT_EQ(h.configure().exit_code, 0);
    const auto database = h.home / "state_5.sqlite";
    create_state_db(database, {{"a", "corvane", "gpt-5.6-terra"}, {"b", "openai", "o3"}});
    write_file(h.home / "auth.json", R"({"corvane_managed":true,"OPENAI_API_KEY":"x"})");
    const Snapshot before = snapshot(h.home);

    DatabaseHolder holder(database, held, h.dir);
    const ProcessResult result = h.native();
    EXPECT_EQ(holder.wait(), 0);
    if (held == 2) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(read_file(h.config), kEveryday);
      EXPECT_EQ(read_threads(database)[0].provider, "openai");
      continue;
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: database is locked\n");
    // The database's own files are compared by rows: SQLite may checkpoint its log.
    const auto without_database = [](Snapshot files) {
      std::erase_if(files, [](const auto& file) { return file.first.starts_with("state_5"); });
      return files;
    };
    EXPECT_EQ(without_database(snapshot(h.home)), without_database(before));
    EXPECT_EQ(read_threads(database),
              (std::vector<ThreadRow>{{"a", "corvane", "gpt-5.6-terra"}, {"b", "openai", "o3"}}));
  }
}

}  // namespace
}  // namespace corvane::test
