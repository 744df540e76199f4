// A gateway round trip through the real binary: `configure` (once or more), then `native`, gives
// the user back what they had, leaves no gateway key behind, and a failure changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/backup_retention.h"
#include "config/env_key_line.h"
#include "config/lines.h"
#include "config/managed_blocks.h"
#include "config/set_aside.h"
#include "gateway_round_trip_fixture.h"
#include "history_fixture.h"
#include "home_snapshot.h"
#include "process.h"
#include "state_db.h"
#include "temp_dir.h"
#include "umask_scope.h"

namespace corvane::test {
namespace {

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

// Configure writes a copy of each set-aside line before the blocks, where Codex keeps comments;
// a copy whose set-aside line Codex dropped (with the comments before a table it removed) brings
// the user's line back, and every other copy just goes.
TEST(RoundTrip, SetAsideCopiesStandInOnlyForLostLines) {
  const std::string marker(kSetAsideMarker);
  const std::string copy(kSetAsideCopyMarker);
  const std::string set_aside = set_aside_root_keys("model = \"o3\"\n[t]\nx = 1", {"model"});
  EXPECT_EQ(set_aside_copies(set_aside), copy + "model = \"o3\"\n");
  EXPECT_EQ(set_aside_copies("[t]\n" + marker + "model = \"o3\""), "");

  const struct {
    std::string_view name;
    std::string text;
    std::string restored;  // on the way back
    std::string again;     // when configure runs again
  } cases[] = {
      {"its line still set aside", copy + "model = \"o3\"\n" + marker + "model = \"o3\"\n[t]",
       marker + "model = \"o3\"\n[t]", marker + "model = \"o3\"\n[t]"},
      {"its line restored already", copy + "model = \"o3\"\nmodel = \"o3\"\n[t]",
       "model = \"o3\"\n[t]", "model = \"o3\"\n[t]"},
      {"its line lost", copy + "model = \"o3\"\n[t]", "model = \"o3\"\n[t]",
       marker + "model = \"o3\"\n[t]"},
      {"a root line the user wrote since wins", copy + "model = \"o3\"\nmodel = \"gpt\"",
       "model = \"gpt\"", "model = \"gpt\""},
      {"two copies of one key", copy + "model = \"a\"\n" + copy + "model = \"b\"", "model = \"a\"",
       marker + "model = \"a\""},
      {"inside a table it is a comment like any other", "[t]\n" + copy + "model = 1",
       "[t]\n" + copy + "model = 1", "[t]\n" + copy + "model = 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take_out_set_aside_copies(c.text, LostSetAside::kRestore), c.restored) << c.name;
    EXPECT_EQ(take_out_set_aside_copies(c.text, LostSetAside::kSetAside), c.again) << c.name;
  }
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
  // The proxy bypass and the key line, with their markers, are gone.
  EXPECT_EQ(read_file(h.home / ".env"), "HTTPS_PROXY=http://proxy.local:3128\n");
}

// The key is no pattern over the user's text: user lines that hold it, are it or contain it stay
// byte for byte, in .env, config.toml and every copy the helper keeps of them.
TEST(RoundTrip, UserLinesHoldingTheKeyStayEverywhere) {
  const struct {
    std::string key;
    std::string env_line;
    std::string config_line;
  } cases[] = {
      {"10000000", "HTTP_TIMEOUT=100000000", "model_context_window = 100000000"},
      {"sk-gw-12", "OLD_KEY=sk-gw-12", "# sk-gw-12 was the trial key"},
      {"sk-gw-12", "DEBUG='sk-gw-12'", "note = \"sk-gw-12sk-gw-12\""},
      {"abcdefgh", "abcdefgh=abcdefgh", "abcdefgh = \"abcdefgh\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.env_line + " / " + c.config_line);
    Home h;
    const std::string env = "A=1\n" + c.env_line + "\n";
    const std::string config = c.config_line + "\n[tui]\nanimations = false\n";
    write_file(h.home / ".env", env);
    write_file(h.config, config);
    // Twice: the second run's copies hold the first run's gateway files.
    for (int run = 0; run < 2; ++run) {
      const ProcessResult configured = h.configure("CORVANE_API_KEY", c.key);
      ASSERT_EQ(configured.exit_code, 0) << configured.err;
    }
    const ProcessResult native = h.native(c.key);
    ASSERT_EQ(native.exit_code, 0) << native.err;
    EXPECT_EQ(read_file(h.home / ".env"), env);
    EXPECT_EQ(read_file(h.config), config);
    for (const auto& [name, entry] : take_snapshot(h.home)) {
      if (entry.kind != SnapshotEntry::Kind::File) continue;
      if (name.starts_with("config.toml.corvane-")) {
        EXPECT_NE(entry.bytes.find(c.config_line + "\n"), std::string::npos) << name;
      } else if (name == ".env.corvane-bak") {
        EXPECT_NE(entry.bytes.find("\n" + c.env_line + "\n"), std::string::npos) << name;
      }
    }
  }
}

// The proxy bypass entries configure adds are taken out by native, and only they: the user's .env
// comes back byte for byte, an entry of the user's equal to the gateway's host included, after
// one configure or two.
TEST(RoundTrip, NativeTakesOutExactlyTheProxyBypassConfigureAdded) {
  const std::string cases[] = {
      "HTTPS_PROXY=http://proxy.local:3128\n",
      "HTTPS_PROXY=http://proxy.local:3128\nNO_PROXY=localhost, .corp.example  \n",
      "https_proxy=http://proxy.local:3128\nno_proxy=127.0.0.1\n# mine\nNO_PROXY=a.example\n",
      "ALL_PROXY=socks5://p\nNO_PROXY=127.0.0.1\nno_proxy=127.0.0.1\n",
      "HTTP_PROXY=\nNO_PROXY=x\n",
  };
  for (const std::string& env : cases) {
    for (const int runs : {1, 2}) {
      SCOPED_TRACE(env + " / " + std::to_string(runs));
      Home h;
      write_file(h.home / ".env", env);
      write_file(h.config, kEveryday);
      write_file(h.home / "my-models.json", "{}");
      for (int run = 0; run < runs; ++run) {
        const ProcessResult configured = h.configure();
        ASSERT_EQ(configured.exit_code, 0) << configured.err;
      }
      const std::string configured = read_file(h.home / ".env");
      for (const std::string_view line : split_lines(configured)) {
        const auto equals = line.find('=');
        if (line.starts_with('#') || equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        // While the gateway is in use, every exclusion list of a proxied .env holds its host.
        if ((key == "NO_PROXY" || key == "no_proxy") && !env.starts_with("HTTP_PROXY=\n")) {
          EXPECT_NE(line.find("127.0.0.1"), std::string_view::npos) << configured;
        }
      }
      const ProcessResult native = h.native();
      ASSERT_EQ(native.exit_code, 0) << native.err;
      EXPECT_EQ(read_file(h.home / ".env"), env);
      EXPECT_EQ(read_file(h.config), kEveryday);
    }
  }
}

TEST(RoundTrip, AnotherEnvKeyReplacesTheOldMarkedLineAndNativeRemovesAnyName) {
  Home h;
  write_file(h.home / ".env", "MY_VAR=1\n");
  ASSERT_EQ(h.configure("OLD_GATEWAY_KEY", "sk-gw-old-0001").exit_code, 0);
  ASSERT_EQ(h.configure("CORVANE_API_KEY", "sk-gw-new-0002").exit_code, 0);
  EXPECT_EQ(read_file(h.home / ".env"),
            "MY_VAR=1\n# corvane: mode of this file without the key line: 0644\n" +
                std::string(kEnvKeyMarker) + "\nCORVANE_API_KEY='sk-gw-new-0002'\n");

  ASSERT_EQ(h.configure("ANOTHER_KEY", "sk-gw-3rd-0003").exit_code, 0);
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
}  // namespace
}  // namespace corvane::test
