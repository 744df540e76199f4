// The gateway key on its way from `configure`'s input through CODEX_HOME/.env to the
// Authorization header the real Codex CLI sends: a key is either refused before anything in the
// home changes, or it arrives at the gateway byte for byte. config.toml never holds it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codex_cli.h"
#include "gateway_process.h"
#include "home_snapshot.h"
#include "process.h"
#include "sandbox.h"

namespace corvane::test {
namespace {

using nlohmann::json;

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
constexpr const char* kModel = "gpt-5.6-corvane-test";
constexpr const char* kEarlierKey = "sk-gw-earlier-0001";
// The user's own key in Codex's environment: what a key that expands variables would leak.
constexpr const char* kUsersOwnKey = "sk-proj-USERS-OWN-OPENAI-KEY";

std::filesystem::path write_catalog(const Sandbox& sandbox) {
  json catalog = json::parse(read_file(kFixtures / "codex/model_catalog_minimal.json"));
  for (json& model : catalog["models"])
    model["slug"] = kModel;
  const std::filesystem::path path = sandbox.path() / "corvane-model-catalog.json";
  write_file(path, catalog.dump(1));
  return path;
}

// `configure` with the key passed as the launcher passes it, through CORVANE_BEARER_TOKEN.
ProcessResult configure(const Sandbox& sandbox, const GatewayProcess& gateway,
                        const std::filesystem::path& catalog, const std::string& key) {
  return run_helper({"configure", "--codex-home", sandbox.codex_home().string(), "--gateway",
                     gateway.base_url(), "--target", "corvane", "--env-key", "CORVANE_API_KEY",
                     "--model", kModel, "--catalog", catalog.string()},
                    {{{"CORVANE_BEARER_TOKEN", key}}, {}, {}});
}

// One turn of `codex exec` with the user's own OPENAI_API_KEY and no CORVANE_API_KEY in the
// environment: the key can only come from CODEX_HOME/.env. The Authorization header of every
// turn the gateway saw, or a failure text.
struct Turns {
  std::vector<std::string> authorizations;
  std::string evidence;
  bool ran = false;
};

Turns exec_turn(const Sandbox& sandbox, const GatewayProcess& gateway) {
  gateway.forget_requests();
  std::vector<std::string> environment = codex_environment(sandbox);
  environment.push_back(std::string("OPENAI_API_KEY=") + kUsersOwnKey);
  const TimedResult result = run_timed({codex_cli().string(),
                                        {"exec", "--skip-git-repo-check", "say hi"},
                                        environment,
                                        sandbox.work(),
                                        std::chrono::seconds(120)});
  Turns turns;
  turns.ran = result.exit_code == 0;
  const json log = gateway.requests();
  for (const json& entry : log) {
    if (entry["path"] == "/v1/responses" && entry["method"] == "POST")
      turns.authorizations.push_back(entry["authorization"].is_string() ? entry["authorization"]
                                                                        : "(none)");
  }
  turns.evidence = describe(result) + "\n--- gateway requests ---\n" + log.dump(1);
  return turns;
}

class CodexKey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = codex_cli_missing_reason(); !reason.empty())
      GTEST_SKIP() << reason;
  }
};

struct KeyCase {
  const char* name;
  std::string key;
};

void PrintTo(const KeyCase& row, std::ostream* out) {
  *out << row.name;
}

class KeyFromService : public CodexKey, public ::testing::WithParamInterface<KeyCase> {};

// The home was configured with an earlier key; a configure with the new key either leaves every
// file as it was (and Codex still sends the earlier key) or Codex sends the new key verbatim.
TEST_P(KeyFromService, IsRefusedWithTheHomeUnchangedOrSentVerbatim) {
  const std::string& key = GetParam().key;
  Sandbox sandbox;
  GatewayProcess gateway;
  const std::filesystem::path catalog = write_catalog(sandbox);
  std::filesystem::create_directories(sandbox.codex_home());
  write_file(sandbox.codex_home() / ".env", "MY_SETTING=1\n");
  const ProcessResult earlier = configure(sandbox, gateway, catalog, kEarlierKey);
  ASSERT_EQ(earlier.exit_code, 0) << earlier.err;
  const Snapshot before = take_snapshot(sandbox.codex_home());

  const ProcessResult configured = configure(sandbox, gateway, catalog, key);
  if (configured.exit_code != 0) {
    EXPECT_EQ(configured.exit_code, 1);
    EXPECT_TRUE(configured.err.starts_with("Error: ")) << configured.err;
    EXPECT_EQ(configured.err.find(key), std::string::npos) << configured.err;
    EXPECT_EQ(take_snapshot(sandbox.codex_home()), before);
    const Turns turns = exec_turn(sandbox, gateway);
    ASSERT_TRUE(turns.ran) << turns.evidence;
    ASSERT_FALSE(turns.authorizations.empty()) << turns.evidence;
    for (const std::string& authorization : turns.authorizations)
      EXPECT_EQ(authorization, std::string("Bearer ") + kEarlierKey) << turns.evidence;
    return;
  }
  EXPECT_EQ(read_file(sandbox.codex_home() / "config.toml").find(key), std::string::npos);
  const Turns turns = exec_turn(sandbox, gateway);
  ASSERT_TRUE(turns.ran) << turns.evidence.substr(0, 20000);
  ASSERT_FALSE(turns.authorizations.empty()) << turns.evidence.substr(0, 20000);
  for (const std::string& authorization : turns.authorizations)
    EXPECT_TRUE(authorization == "Bearer " + key) << authorization.substr(0, 600);
}

std::string repeated(std::size_t length) {
  std::string key = "sk-gw-";
  while (key.size() < length)
    key.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[key.size() % 36]);
  return key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFromService,
    ::testing::Values(
        KeyCase{"BracedVariable", "sk-gw-${OPENAI_API_KEY}"},
        KeyCase{"BareVariable", "sk-gw-$OPENAI_API_KEY"}, KeyCase{"SingleQuotes", "sk-gw-'x'-1"},
        KeyCase{"DoubleQuotes", "sk-gw-\"x\"-1"}, KeyCase{"Hash", "sk-gw-abc#comment"},
        KeyCase{"SpaceAndHash", "sk-gw-abc #comment"}, KeyCase{"Backslash", "sk-gw-abc\\ndef"},
        KeyCase{"Space", "sk-gw-abc def"},
        KeyCase{"Newline", "sk-gw-abc\nCORVANE_API_KEY=sk-gw-planted"},
        KeyCase{"CarriageReturn", "sk-gw-abc\rdef"}, KeyCase{"Tab", "sk-gw-abc\tdef"},
        KeyCase{"NonAscii", "sk-gw-ключ-0001"}, KeyCase{"TooShort", "sk-gw-1"},
        KeyCase{"OneTooLong", repeated(513)},
        // The largest an environment string can carry (128 KiB with its name).
        KeyCase{"HundredTwentyKilobytes", repeated(120 * 1024)},
        KeyCase{"ServiceShape", "sk-cv-0123456789abcdef0123456789abcdef0123456789abcdef"},
        KeyCase{"ProjectShape", "sk-proj-Ab3_xY-9z.QrSt~uv+wX/yz=="},
        KeyCase{"Shortest", "sk-gw-12"}, KeyCase{"Longest", repeated(512)}),
    [](const auto& info) { return std::string(info.param.name); });

// A configured home holds the key in .env only: config.toml has no copy of it, and Codex started
// without the variable still reaches the gateway with it.
TEST_F(CodexKey, ConfigTomlHoldsNoKeyAndCodexStillSendsIt) {
  Sandbox sandbox;
  GatewayProcess gateway;
  const std::string key = "sk-gw-only-in-dotenv-0001";
  const ProcessResult configured = configure(sandbox, gateway, write_catalog(sandbox), key);
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  const std::string config = read_file(sandbox.codex_home() / "config.toml");
  EXPECT_EQ(config.find(key), std::string::npos) << config;
  EXPECT_EQ(config.find("experimental_bearer_token"), std::string::npos) << config;
  EXPECT_NE(read_file(sandbox.codex_home() / ".env").find("\nCORVANE_API_KEY='" + key + "'\n"),
            std::string::npos);

  const Turns turns = exec_turn(sandbox, gateway);
  ASSERT_TRUE(turns.ran) << turns.evidence;
  ASSERT_FALSE(turns.authorizations.empty()) << turns.evidence;
  for (const std::string& authorization : turns.authorizations)
    EXPECT_EQ(authorization, "Bearer " + key) << turns.evidence;
}

// A home an older helper configured: a bearer line in the provider block and an unquoted key
// line. Codex reads it; a new configure takes both copies of the old key out, and native leaves
// no key in either file.
TEST_F(CodexKey, AnOlderHomeLosesItsSecondCopy) {
  Sandbox sandbox;
  GatewayProcess gateway;
  const std::filesystem::path catalog = write_catalog(sandbox);
  const std::string old_key = "sk-gw-older-helper-0001";
  std::filesystem::create_directories(sandbox.codex_home());
  write_file(sandbox.codex_home() / "config.toml",
             "# >>> corvane top managed start\nmodel_provider = \"corvane\"\nmodel = \"" +
                 std::string(kModel) + "\"\nmodel_catalog_json = \"" + catalog.string() +
                 "\"\n# <<< corvane top managed end\n\n"
                 "# >>> corvane provider managed start\n[model_providers.corvane]\n"
                 "name = \"Corvane\"\nbase_url = \"" +
                 gateway.base_url() +
                 "\"\nenv_key = \"CORVANE_API_KEY\"\nwire_api = \"responses\"\n"
                 "supports_websockets = false\n"
                 "http_headers = { \"x-openai-actor-authorization\" = \"local-image-extension\" }\n"
                 "experimental_bearer_token = \"" +
                 old_key + "\"\n# <<< corvane provider managed end\n");
  write_file(
      sandbox.codex_home() / ".env",
      "MY_SETTING=1\n# corvane: gateway key line (managed)\nCORVANE_API_KEY=" + old_key + "\n");
  const Turns old_turns = exec_turn(sandbox, gateway);
  ASSERT_TRUE(old_turns.ran) << old_turns.evidence;
  ASSERT_FALSE(old_turns.authorizations.empty()) << old_turns.evidence;
  EXPECT_EQ(old_turns.authorizations.front(), "Bearer " + old_key) << old_turns.evidence;

  const std::string key = "sk-gw-newer-helper-0002";
  const ProcessResult configured = configure(sandbox, gateway, catalog, key);
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  const std::string config = read_file(sandbox.codex_home() / "config.toml");
  EXPECT_EQ(config.find("experimental_bearer_token"), std::string::npos) << config;
  EXPECT_EQ(config.find(old_key), std::string::npos) << config;
  EXPECT_EQ(read_file(sandbox.codex_home() / ".env"),
            "MY_SETTING=1\n# corvane: mode of this file without the key line: 0644\n"
            "# corvane: gateway key line (managed)\nCORVANE_API_KEY='" +
                key + "'\n");
  const Turns turns = exec_turn(sandbox, gateway);
  ASSERT_TRUE(turns.ran) << turns.evidence;
  ASSERT_FALSE(turns.authorizations.empty()) << turns.evidence;
  for (const std::string& authorization : turns.authorizations)
    EXPECT_EQ(authorization, "Bearer " + key) << turns.evidence;

  const ProcessResult native = run_helper({"native", "--codex-home", sandbox.codex_home().string()},
                                          {{{"CORVANE_OUR_AUTH_KEY", key}}, {}, {}});
  ASSERT_EQ(native.exit_code, 0) << native.err;
  for (const char* name : {"config.toml", ".env"}) {
    const std::string text = read_file(sandbox.codex_home() / name);
    EXPECT_EQ(text.find(key), std::string::npos) << name << ":\n" << text;
    EXPECT_EQ(text.find(old_key), std::string::npos) << name << ":\n" << text;
  }
  EXPECT_EQ(read_file(sandbox.codex_home() / ".env"), "MY_SETTING=1\n");
}

}  // namespace
}  // namespace corvane::test
