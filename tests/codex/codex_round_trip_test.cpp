// Codex homes made by the real Codex CLI through `configure`, the CLI's own writes while the
// gateway is in use, and `native`: everything the user or Codex wrote comes back, and Codex reads
// it back. The gateway itself is never asked: these commands of Codex only read and write files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codex_cli.h"
#include "home_snapshot.h"
#include "process.h"
#include "sandbox.h"

namespace corvane::test {
namespace {

using nlohmann::json;

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
constexpr const char* kGateway = "http://127.0.0.1:9/v1";
constexpr const char* kKey = "sk-gw-round-trip-0001";

class CodexRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = codex_cli_missing_reason(); !reason.empty())
      GTEST_SKIP() << reason;
    std::filesystem::create_directories(sandbox_.codex_home());
    catalog_ = sandbox_.path() / "corvane-model-catalog.json";
    std::filesystem::copy_file(kFixtures / "codex/model_catalog_minimal.json", catalog_);
  }

  std::filesystem::path home_file(const char* name) const { return sandbox_.codex_home() / name; }

  // A Codex command that must succeed; its standard output.
  std::string codex(const std::vector<std::string>& args) {
    const TimedResult result = run_codex(sandbox_, args);
    EXPECT_EQ(result.exit_code, 0) << describe(result);
    return result.out;
  }

  ProcessResult configure(const std::string& key = kKey) const {
    return run_helper({"configure", "--codex-home", sandbox_.codex_home().string(), "--gateway",
                       kGateway, "--target", "corvane", "--env-key", "CORVANE_API_KEY", "--model",
                       "gpt-5.6-terra", "--catalog", catalog_.string()},
                      {{{"CORVANE_BEARER_TOKEN", key}}, {}, {}});
  }

  ProcessResult native(const std::optional<std::string>& key = kKey) const {
    ProcessOptions options{{}, {"CORVANE_OUR_AUTH_KEY"}, {}};
    if (key) options.environment["CORVANE_OUR_AUTH_KEY"] = *key;
    return run_helper({"native", "--codex-home", sandbox_.codex_home().string()}, options);
  }

  // Whether `codex features list` shows the feature enabled.
  bool feature_enabled(const std::string& feature) {
    const std::string listing = codex({"features", "list"});
    for (std::size_t at = 0; at < listing.size();) {
      const std::size_t end = std::min(listing.find('\n', at), listing.size());
      const std::string line = listing.substr(at, end - at);
      if (line.starts_with(feature + " ")) return line.ends_with("true");
      at = end + 1;
    }
    ADD_FAILURE() << "no feature " << feature << " in:\n" << listing;
    return false;
  }

  Sandbox sandbox_;
  std::filesystem::path catalog_;
};

// Codex appends what it writes at the end of config.toml, inside the provider block: an MCP
// server added and a feature enabled while on the gateway are still there after native, and
// Codex reads them back, beside the user's own server from before.
TEST_F(CodexRoundTrip, WhatCodexWritesOnTheGatewayStays) {
  codex({"mcp", "add", "docs", "--", "/bin/cat"});
  ASSERT_EQ(configure().exit_code, 0);
  codex({"mcp", "add", "newtool", "--", "/usr/bin/true"});
  codex({"features", "enable", "memories"});
  const std::string on_gateway = read_file(home_file("config.toml"));
  ASSERT_LT(on_gateway.find("[mcp_servers.newtool]"),
            on_gateway.find("# <<< corvane provider managed end"))
      << on_gateway;

  const ProcessResult restored = native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const std::string config = read_file(home_file("config.toml"));
  EXPECT_EQ(config.find("corvane"), std::string::npos) << config;
  const std::string servers = codex({"mcp", "list"});
  EXPECT_NE(servers.find("newtool"), std::string::npos) << servers;
  EXPECT_NE(servers.find("docs"), std::string::npos) << servers;
  EXPECT_TRUE(feature_enabled("memories"));
  const json newtool = json::parse(codex({"mcp", "get", "newtool", "--json"}));
  EXPECT_EQ(newtool["transport"]["command"], "/usr/bin/true");

  // Back on the gateway and native again: nothing is lost on the second trip either.
  ASSERT_EQ(configure().exit_code, 0);
  EXPECT_NE(codex({"mcp", "list"}).find("newtool"), std::string::npos);
  ASSERT_EQ(native().exit_code, 0);
  EXPECT_EQ(read_file(home_file("config.toml")), config);
}

// The user's own `codex login --with-api-key` survives a native switch without a key to tell
// (the launcher's service lost the account's key): Codex is still logged in with it.
TEST_F(CodexRoundTrip, TheUsersOwnApiKeyLoginStays) {
  const TimedResult login = run_timed({"/bin/sh",
                                       {"-c", "printf %s \"$0\" | \"$1\" login --with-api-key",
                                        "sk-proj-users-own-0001", codex_cli().string()},
                                       codex_environment(sandbox_),
                                       sandbox_.work(),
                                       std::chrono::seconds(120)});
  ASSERT_EQ(login.exit_code, 0) << describe(login);
  const std::string auth = read_file(home_file("auth.json"));
  // What this version says of that login: the versions word it differently.
  const TimedResult fresh = run_codex(sandbox_, {"login", "status"});
  ASSERT_EQ(fresh.exit_code, 0) << describe(fresh);
  ASSERT_EQ((fresh.out + fresh.err).find("Not logged in"), std::string::npos) << describe(fresh);
  ASSERT_EQ(configure().exit_code, 0);

  const ProcessResult restored = native(std::nullopt);
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(read_file(home_file("auth.json")), auth);
  const TimedResult status = run_codex(sandbox_, {"login", "status"});
  EXPECT_EQ(status.exit_code, 0) << describe(status);
  EXPECT_EQ(status.out, fresh.out) << describe(status);
  EXPECT_EQ(status.err, fresh.err) << describe(status);
}

// Codex takes the comments before a table as part of it: removing the first table after the top
// block (and, on 0.140, adding a server when that table is one) drops our end marker. A second
// configure and then native still take out every line of ours, and Codex reads what is left.
TEST_F(CodexRoundTrip, CodexDroppingTheEndOfTheTopBlockLeavesNoneOfOurLines) {
  codex({"mcp", "add", "docs", "--", "/bin/cat"});
  codex({"mcp", "add", "keep", "--", "/usr/bin/true"});
  ASSERT_EQ(configure().exit_code, 0);
  codex({"mcp", "remove", "docs"});
  const std::string on_gateway = read_file(home_file("config.toml"));
  ASSERT_NE(on_gateway.find("# >>> corvane top managed start"), std::string::npos) << on_gateway;
  EXPECT_EQ(on_gateway.find("# <<< corvane top managed end"), std::string::npos) << on_gateway;

  ASSERT_EQ(configure().exit_code, 0);
  EXPECT_NE(codex({"mcp", "list"}).find("keep"), std::string::npos);
  const ProcessResult restored = native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const std::string config = read_file(home_file("config.toml"));
  for (const char* ours : {"corvane", "gpt-5.6-terra", "model"})
    EXPECT_EQ(config.find(ours), std::string::npos) << ours << " in:\n" << config;
  const std::string servers = codex({"mcp", "list"});
  EXPECT_NE(servers.find("keep"), std::string::npos) << servers;
  EXPECT_EQ(servers.find("docs"), std::string::npos) << servers;
}

// The user's own model line, set aside while on the gateway, comes back even when Codex drops the
// comments before the table it removes, which the set-aside line stood among: its copy before the
// blocks, where Codex keeps comments, brings it back, once.
TEST_F(CodexRoundTrip, TheUsersOwnModelComesBackWhenCodexDropsItsSetAsideLine) {
  write_file(home_file("config.toml"), "model = \"o3\"\n");
  codex({"mcp", "add", "docs", "--", "/bin/cat"});
  codex({"mcp", "add", "keep", "--", "/usr/bin/true"});
  ASSERT_EQ(configure().exit_code, 0);
  codex({"mcp", "remove", "docs"});
  const std::string on_gateway = read_file(home_file("config.toml"));
  EXPECT_EQ(on_gateway.find("已暂存，切回原生 Codex 时恢复：model = \"o3\""), std::string::npos)
      << "Codex kept the set-aside line; this test no longer shows the loss:\n"
      << on_gateway;
  ASSERT_NE(on_gateway.find("已暂存（副本）：model = \"o3\""), std::string::npos) << on_gateway;

  ASSERT_EQ(configure().exit_code, 0);
  const ProcessResult restored = native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const std::string config = read_file(home_file("config.toml"));
  EXPECT_TRUE(config.starts_with("model = \"o3\"\n")) << config;
  EXPECT_EQ(config.find("model = \"o3\"", 1), std::string::npos) << config;
  EXPECT_EQ(config.find("corvane"), std::string::npos) << config;
  EXPECT_NE(codex({"mcp", "list"}).find("keep"), std::string::npos);
}

// The key is never a pattern: settings of the user's that contain it, in .env and in an MCP
// server's environment that Codex wrote, come back byte for byte and Codex reads them so.
TEST_F(CodexRoundTrip, UserSettingsHoldingTheKeyStay) {
  const std::string key = "10000000";
  codex({"mcp", "add", "tool", "--env", "TIMEOUT=100000000", "--", "/usr/bin/true"});
  write_file(home_file(".env"), "HTTP_TIMEOUT=100000000\nOLD=10000000\n");
  const Snapshot before = take_snapshot(sandbox_.codex_home());
  ASSERT_EQ(configure(key).exit_code, 0);
  const ProcessResult restored = native(key);
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  Snapshot after = take_snapshot(sandbox_.codex_home());
  for (const char* name : {"config.toml", ".env"})
    EXPECT_EQ(after[name], before.at(name)) << name;
  const json tool = json::parse(codex({"mcp", "get", "tool", "--json"}));
  EXPECT_EQ(tool["transport"]["env"]["TIMEOUT"], "100000000");
}

// Nothing keeps the user on the gateway: a state database Codex runs with although it is damaged,
// and a config.toml beyond the helper's parse bound (Codex reads it) both go back to native, and
// Codex reads its settings afterwards.
TEST_F(CodexRoundTrip, NativeGoesBackWithADamagedDatabaseAndALargeConfig) {
  codex({"mcp", "add", "docs", "--", "/bin/cat"});
  ASSERT_EQ(configure().exit_code, 0);
  std::string garbage;
  for (int i = 0; i < 600; ++i)
    garbage += "garbage";
  write_file(home_file("state_5.sqlite"), garbage);
  // A long comment the user keeps, added while on the gateway: more than 4 MiB.
  std::string config = read_file(home_file("config.toml"));
  config.insert(0, "# " + std::string(5 << 20, 'x') + "\n");
  write_file(home_file("config.toml"), config);
  EXPECT_NE(codex({"mcp", "list"}).find("docs"), std::string::npos);

  const ProcessResult restored = native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const json report = json::parse(restored.out);
  EXPECT_EQ(report["skipped_database"]["reason"], "file is not a database") << restored.out;
  const std::string after = read_file(home_file("config.toml"));
  EXPECT_EQ(after.find("# >>> corvane"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_file(".env")));
  EXPECT_NE(codex({"mcp", "list"}).find("docs"), std::string::npos);
  EXPECT_EQ(read_file(home_file("state_5.sqlite")), garbage);
}

// A config.toml with a byte order mark (Codex reads it) is configured, read by Codex on the
// gateway, and comes back byte for byte; one in UTF-16 is refused with nothing written.
TEST_F(CodexRoundTrip, ByteOrderMarkIsKeptAndUtf16IsRefused) {
  codex({"mcp", "add", "docs", "--", "/bin/cat"});
  const std::string config = "\xEF\xBB\xBF" + read_file(home_file("config.toml"));
  write_file(home_file("config.toml"), config);
  EXPECT_NE(codex({"mcp", "list"}).find("docs"), std::string::npos);

  const ProcessResult configured = configure();
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  EXPECT_NE(codex({"mcp", "list"}).find("docs"), std::string::npos);
  const ProcessResult restored = native();
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(read_file(home_file("config.toml")), config);
  EXPECT_NE(codex({"mcp", "list"}).find("docs"), std::string::npos);

  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("model = \"o3\"\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  write_file(home_file("config.toml"), utf16);
  const Snapshot before = take_snapshot(sandbox_.codex_home());
  const ProcessResult refused = configure();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("不是 UTF-8 文本"), std::string::npos) << refused.err;
  EXPECT_EQ(take_snapshot(sandbox_.codex_home()), before);
}

}  // namespace
}  // namespace corvane::test
