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
#include "history_fixture.h"
#include "home_snapshot.h"
#include "process.h"
#include "state_db.h"
#include "temp_dir.h"
#include "umask_scope.h"

namespace corvane::test {
namespace {

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
constexpr const char* kToken = "sk-gw-roundtrip-77aa";
// The tests run as root, whom no permission bits stop: a run that must meet them runs as nobody.
constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

std::vector<std::string> files_holding(const std::filesystem::path& root, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& [name, entry] : take_snapshot(root)) {
    if (entry.kind == SnapshotEntry::Kind::File && entry.bytes.find(text) != std::string::npos)
      found.push_back(name);
  }
  return found;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

struct Home {
  TempDir dir;
  std::filesystem::path home = dir / "codex";
  std::filesystem::path config = home / "config.toml";
  std::filesystem::path catalog = dir / "catalog.json";
  // Runs the helper as nobody (hand_to_nobody first) where the test runs as root.
  bool as_nobody = false;

  Home() {
    std::filesystem::create_directories(home);
    std::filesystem::copy_file(kFixtures / "codex/model_catalog_minimal.json", catalog);
  }

  // Everything below the temporary folder becomes nobody's, so that a run as nobody can work.
  void hand_to_nobody() {
    as_nobody = ::geteuid() == 0;
    if (!as_nobody) return;
    ASSERT_EQ(::lchown(dir.path().c_str(), kNobody, kNobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }

  ProcessResult run(std::vector<std::string> args, const ProcessOptions& options) const {
    if (!as_nobody) return run_helper(args, options);
    args.insert(args.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "--", CORVANE_HELPER_BINARY});
    return run_process(kSetpriv, args, options);
  }

  ProcessResult configure(const std::string& env_key = "CORVANE_API_KEY",
                          const std::string& token = kToken) const {
    return run({"configure", "--codex-home", home.string(), "--gateway", "http://127.0.0.1:9/v1",
                "--env-key", env_key, "--target", "corvane", "--model", "gpt-5.6-terra",
                "--catalog", catalog.string()},
               {{{"CORVANE_BEARER_TOKEN", token}}, {"CORVANE_BEARER_TOKEN"}, {}});
  }

  ProcessResult native(std::optional<std::string> key = kToken) const {
    ProcessOptions options{{}, {"CORVANE_OUR_AUTH_KEY"}, {}};
    if (key) options.environment["CORVANE_OUR_AUTH_KEY"] = *key;
    return run({"native", "--codex-home", home.string()}, options);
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

// `.env` that cannot be read: with a key to write, nothing at all changes; with nothing to write
// into it, it is passed over and the switch completes.
TEST(RoundTrip, UnreadableEnvIsAllOrNothing) {
  const struct {
    std::string_view name;
    bool no_permission;  // else a directory
    std::string cause;
  } cases[] = {
      {"a directory", false, "Is a directory (os error 21)"},
      {"no permission", true, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.no_permission && ::geteuid() == 0 && !std::filesystem::exists(kSetpriv)) {
      GTEST_SKIP() << kSetpriv << " is missing: a run as root reads any file";
    }
    Home h;
    write_file(h.config, kEveryday);
    ::chmod(h.config.c_str(), 0644);
    write_file(h.home / "my-models.json", "{}");
    if (c.no_permission) {
      write_file(h.home / ".env", "HTTPS_PROXY=http://proxy.local:3128\n");
      ::chmod((h.home / ".env").c_str(), 0);
      h.hand_to_nobody();
    } else {
      std::filesystem::create_directory(h.home / ".env");
    }
    const Snapshot before = take_snapshot(h.home);

    const ProcessResult keyed = h.configure();
    EXPECT_EQ(keyed.exit_code, 1);
    EXPECT_EQ(keyed.err, "Error: 无法读取 " + (h.home / ".env").string() + "\n\nCaused by:\n    " +
                             c.cause + "\n");
    EXPECT_EQ(take_snapshot(h.home), before);

    const ProcessResult keyless = h.configure("CORVANE_API_KEY", "");
    ASSERT_EQ(keyless.exit_code, 0) << keyless.err;
    const ProcessResult restored = h.native();
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(read_file(h.config), kEveryday);
    EXPECT_EQ(mode_of(h.config), 0644u);
    EXPECT_EQ(take_snapshot(h.home).at(".env"), before.at(".env"));
  }
}

// A rewrite keeps each file's own mode whatever the umask: .env is owner-only while it holds the
// key and gets its mode back once the key is gone; a .env made for the key line alone goes again,
// and no empty copy of it stays.
TEST(RoundTrip, ModesComeBackAndNoEnvIsLeftThatWasNotThere) {
  const UmaskScope umask(077);
  const struct {
    mode_t config;
    std::optional<mode_t> env;  // none: no .env before
  } cases[] = {{0644, 0644}, {0640, 0664}, {0600, 0600}, {0644, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.config << " " << c.env.value_or(0));
    Home h;
    write_file(h.home / "my-models.json", "{}");
    write_file(h.config, kEveryday);
    ::chmod(h.config.c_str(), c.config);
    if (c.env) {
      write_file(h.home / ".env", "MY_VAR=1\n");
      ::chmod((h.home / ".env").c_str(), *c.env);
    }
    for (int run = 0; run < 2; ++run) {
      const ProcessResult configured = h.configure();
      ASSERT_EQ(configured.exit_code, 0) << configured.err;
      EXPECT_EQ(mode_of(h.config), c.config);
      EXPECT_EQ(mode_of(h.home / ".env"), 0600u);
    }
    const ProcessResult native = h.native();
    ASSERT_EQ(native.exit_code, 0) << native.err;
    EXPECT_EQ(read_file(h.config), kEveryday);
    EXPECT_EQ(mode_of(h.config), c.config);
    if (c.env) {
      EXPECT_EQ(read_file(h.home / ".env"), "MY_VAR=1\n");
      EXPECT_EQ(mode_of(h.home / ".env"), *c.env);
    } else {
      EXPECT_FALSE(std::filesystem::exists(h.home / ".env"));
      EXPECT_FALSE(std::filesystem::exists(h.home / ".env.corvane-bak"));
    }
    for (const auto& [name, entry] : take_snapshot(h.home))
      EXPECT_EQ(name.find("corvane-aside"), std::string::npos) << name;
  }
}

// A step after config.toml has been written fails (the copy of .env cannot be made): the whole
// home is as it was, file by file, bytes and modes, and no copy made for the run is left.
TEST(RoundTrip, ALaterFailureLeavesTheHomeAsItWas) {
  const struct {
    std::string_view name;
    bool native;
  } cases[] = {{"configure", false}, {"native", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    write_file(h.home / "my-models.json", "{}");
    if (c.native) {
      // A gateway home whose .env still holds the key line: native must rewrite it.
      write_file(h.home / ".env", "MY_VAR=1\n");
      ASSERT_EQ(h.configure().exit_code, 0);
      for (const auto& name : h.copies("corvane-backup-"))
        std::filesystem::remove(h.home / name);
      std::filesystem::remove(h.home / ".env.corvane-bak");
    } else {
      write_file(h.config, kEveryday);
      write_file(h.home / ".env", "MY_VAR=1\n");
    }
    ::chmod(h.config.c_str(), 0644);
    std::filesystem::create_directory(h.home / ".env.corvane-bak");
    const Snapshot before = take_snapshot(h.home);

    const ProcessResult result = c.native ? h.native() : h.configure();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(
        result.err.starts_with("Error: 写入失败：" + (h.home / ".env.corvane-bak").string()))
        << result.err;
    EXPECT_EQ(take_snapshot(h.home), before);
  }
}

// Copies the helper makes of a gateway configuration: the newest five of each kind stay. Copies
// of the user's own configuration (no managed block) stay whatever their number and age, each
// version once: of byte-identical copies of a kind the newest stays.
TEST(RoundTrip, EachKindKeepsItsNewestFiveGatewayCopiesAndEveryOwnVersion) {
  ASSERT_EQ(kKeptBackupsPerKind, 5u);
  const std::string gateway = std::string(kManagedMarkers[0].start) + "\nmodel = \"m\"\n" +
                              std::string(kManagedMarkers[0].end) + "\n";
  for (const std::string_view kind :
       {"corvane-backup-", "corvane-native-switch-", "corvane-failed-"}) {
    SCOPED_TRACE(kind);
    TempDir home;
    const auto copy = [&](int stamp) {
      return home / ("config.toml." + std::string(kind) + std::to_string(stamp));
    };
    for (int stamp = 10; stamp <= 80; stamp += 10)
      write_file(copy(stamp), gateway + std::to_string(stamp));
    for (const int stamp : {5, 45, 95})
      write_file(copy(stamp), "model = \"mine\" # " + std::to_string(stamp) + "\n");
    // The same version of the user's config copied again and again: only the newest copy stays.
    const std::string again = "model = \"again\"\n";
    for (const int stamp : {2, 44, 96})
      write_file(copy(stamp), again);
    // Another kind's copies are counted on their own, and its own copies are not compared.
    const std::string other =
        kind == "corvane-backup-" ? "corvane-native-switch-" : "corvane-backup-";
    for (int stamp = 1; stamp <= 3; ++stamp)
      write_file(home / ("config.toml." + other + std::to_string(stamp)), gateway);
    const auto other_own = home / ("config.toml." + other + "3000");
    write_file(other_own, again);

    prune_config_backups(home.path());

    for (int stamp = 10; stamp <= 80; stamp += 10)
      EXPECT_EQ(std::filesystem::exists(copy(stamp)), stamp >= 40) << stamp;
    for (const int stamp : {5, 45, 95})
      EXPECT_TRUE(std::filesystem::exists(copy(stamp))) << stamp;
    for (const int stamp : {2, 44, 96})
      EXPECT_EQ(std::filesystem::exists(copy(stamp)), stamp == 96) << stamp;
    EXPECT_EQ(read_file(copy(96)), again);
    for (int stamp = 1; stamp <= 3; ++stamp)
      EXPECT_TRUE(std::filesystem::exists(home / ("config.toml." + other + std::to_string(stamp))));
    EXPECT_TRUE(std::filesystem::exists(other_own));
  }
}

// Round trips one after another: every configure copies the user's own configuration, and
// every version of it stays, once; native's copies hold the gateway's blocks, and only five stay.
TEST(RoundTrip, RepeatedRoundTripsKeepEveryVersionOfTheUsersOwnConfig) {
  Home h;
  write_file(h.home / "my-models.json", "{}");
  constexpr int kTrips = 7;
  std::set<std::string> versions;
  for (int trip = 0; trip < kTrips; ++trip) {
    // The user edits the config between some of the trips.
    const std::string own = kEveryday + "# edit " + std::to_string(trip / 3) + "\n";
    write_file(h.config, own);
    versions.insert(own);
    ASSERT_EQ(h.configure().exit_code, 0);
    const ProcessResult restored = h.native();
    ASSERT_EQ(restored.exit_code, 0) << restored.err;
    EXPECT_EQ(read_file(h.config), own);
  }
  std::set<std::string> kept;
  for (const auto& name : h.copies("corvane-backup-"))
    EXPECT_TRUE(kept.insert(read_file(h.home / name)).second) << "a second copy: " << name;
  EXPECT_EQ(kept, versions);
  EXPECT_EQ(h.copies("corvane-native-switch-").size(), kKeptBackupsPerKind);
}

// A config.toml holding the user's own secret stays owner-only through a configure that writes
// no key, and through native, whatever the umask.
TEST(RoundTrip, AnOwnerOnlyConfigStaysOwnerOnly) {
  const UmaskScope umask(022);
  Home h;
  const std::string own = kEveryday +
                          "\n[mcp_servers.search]\ncommand = \"search-mcp\"\n"
                          "env = { SEARCH_API_KEY = \"sk-mcp-own-secret\" }\n";
  write_file(h.config, own);
  ::chmod(h.config.c_str(), 0600);
  write_file(h.home / "my-models.json", "{}");

  const ProcessResult configured = h.configure("CORVANE_API_KEY", "");
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  EXPECT_EQ(read_file(h.config).find("experimental_bearer_token"), std::string::npos);
  EXPECT_EQ(mode_of(h.config), 0600u);
  const ProcessResult restored = h.native(std::nullopt);
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(read_file(h.config), own);
  EXPECT_EQ(mode_of(h.config), 0600u);
}

// Dotfiles setups: config.toml and .env are links into another folder. They stay links through
// configure and native, and the files they name end as they began.
TEST(RoundTrip, LinkedConfigAndEnvStayLinks) {
  Home h;
  const auto dotfiles = h.dir / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  write_file(dotfiles / "codex.toml", kEveryday);
  write_file(dotfiles / "codex.env", "MY_VAR=1\n");
  for (const char* name : {"codex.toml", "codex.env"})
    ::chmod((dotfiles / name).c_str(), 0600);
  write_file(h.home / "my-models.json", "{}");
  std::filesystem::create_symlink("../dotfiles/codex.toml", h.config);
  std::filesystem::create_symlink(dotfiles / "codex.env", h.home / ".env");
  const Snapshot before = take_snapshot(dotfiles);
  const auto links_hold = [&] {
    EXPECT_EQ(std::filesystem::read_symlink(h.config), "../dotfiles/codex.toml");
    EXPECT_EQ(std::filesystem::read_symlink(h.home / ".env"), dotfiles / "codex.env");
  };

  const ProcessResult configured = h.configure();
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  links_hold();
  EXPECT_NE(read_file(dotfiles / "codex.toml").find("# >>> corvane top managed start"),
            std::string::npos);
  EXPECT_NE(read_file(dotfiles / "codex.env").find(kToken), std::string::npos);

  const ProcessResult restored = h.native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  links_hold();
  EXPECT_EQ(take_snapshot(dotfiles), before);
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
    const Snapshot before = take_snapshot(h.home);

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
    EXPECT_EQ(without_database(take_snapshot(h.home)), without_database(before));
    EXPECT_EQ(read_threads(database),
              (std::vector<ThreadRow>{{"a", "corvane", "gpt-5.6-terra"}, {"b", "openai", "o3"}}));
  }
}

}  // namespace
}  // namespace corvane::test
