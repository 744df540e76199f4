// The real Codex CLI against devgateway, configured by the real helper: the configuration and the
// `.env` key line that `configure` writes are what Codex actually reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codex_cli.h"
#include "gateway_process.h"
#include "process.h"
#include "sandbox.h"

namespace corvane::test {
namespace {

using nlohmann::json;

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
// Not in Codex's own catalog, so a listing that shows it comes from the generated catalog.
constexpr const char* kModel = "gpt-5.6-corvane-test";
constexpr const char* kAnswer = "Hello from devgateway.";

// The fixture catalog with its slug set to kModel; without instructions it does not qualify.
std::filesystem::path write_catalog(const Sandbox& sandbox, bool qualifies) {
  json catalog = json::parse(read_file(kFixtures / "codex/model_catalog_minimal.json"));
  for (json& model : catalog["models"]) {
    model["slug"] = kModel;
    if (!qualifies) model.erase("base_instructions");
  }
  const std::filesystem::path path = sandbox.path() / "corvane-model-catalog.json";
  write_file(path, catalog.dump(1));
  return path;
}

// Runs the helper's `configure` with the token passed as CORVANE_BEARER_TOKEN.
void configure(const Sandbox& sandbox, const GatewayProcess& gateway,
               const std::filesystem::path& catalog, const std::string& token) {
  const ProcessResult result =
      run_helper({"configure", "--codex-home", sandbox.codex_home().string(), "--gateway",
                  gateway.base_url(), "--target", "corvane", "--env-key", "CORVANE_API_KEY",
                  "--model", kModel, "--catalog", catalog.string()},
                 {{{"CORVANE_BEARER_TOKEN", token}}, {}, {}});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
}

std::vector<json> requests_to(const json& log, std::string_view path) {
  std::vector<json> out;
  for (const json& entry : log) {
    if (entry["path"] == path) out.push_back(entry);
  }
  return out;
}

class CodexCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = codex_cli_missing_reason(); !reason.empty())
      GTEST_SKIP() << reason;
  }
};

struct CatalogCase {
  const char* name;
  bool qualifies;
};

void PrintTo(const CatalogCase& row, std::ostream* out) {
  *out << row.name;
}

class DebugModels : public CodexCli, public ::testing::WithParamInterface<CatalogCase> {};

// A qualifying catalog replaces Codex's own list; one that does not leaves Codex's list in use.
TEST_P(DebugModels, ListsTheGeneratedCatalogOnlyWhenItQualifies) {
  Sandbox sandbox;
  GatewayProcess gateway;
  configure(sandbox, gateway, write_catalog(sandbox, GetParam().qualifies), "sk-gw-models");

  const TimedResult result = run_codex(sandbox, {"debug", "models"});
  ASSERT_EQ(result.exit_code, 0) << describe(result);
  const json listing = json::parse(result.out, nullptr, false);
  ASSERT_TRUE(listing.is_object() && listing.contains("models")) << describe(result);
  std::vector<std::string> slugs;
  for (const json& model : listing["models"])
    slugs.push_back(model.value("slug", ""));
  if (GetParam().qualifies) {
    EXPECT_EQ(slugs, std::vector<std::string>{kModel}) << describe(result);
  } else {
    EXPECT_FALSE(slugs.empty()) << describe(result);
    EXPECT_EQ(std::ranges::count(slugs, kModel), 0) << describe(result);
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogs, DebugModels,
                         ::testing::Values(CatalogCase{"Qualifies", true},
                                           CatalogCase{"LacksInstructions", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new user has no models cache: the catalog built from the template alone is applied, and
// Codex's picker lists exactly the gateway's models.
TEST_F(CodexCli, FreshHomeListsExactlyTheGatewayModels) {
  Sandbox sandbox;
  GatewayProcess gateway;
  const std::filesystem::path catalog = sandbox.codex_home() / "corvane-model-catalog.json";
  const ProcessResult generated =
      run_helper({"model-catalog", "--cache", (sandbox.codex_home() / "models_cache.json").string(),
                  "--output", catalog.string(), "--models", "gpt-5.6-terra,gpt-5.5,gpt-image-2"});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const json report = json::parse(generated.out);
  const ProcessResult configured = run_helper(
      {"configure", "--codex-home", sandbox.codex_home().string(), "--gateway", gateway.base_url(),
       "--target", "corvane", "--env-key", "CORVANE_API_KEY", "--model",
       report["default_model"].get<std::string>(), "--catalog", catalog.string()},
      {{{"CORVANE_BEARER_TOKEN", "sk-gw-fresh"}}, {}, {}});
  ASSERT_EQ(configured.exit_code, 0) << configured.err;
  EXPECT_EQ(json::parse(configured.out)["model_catalog_applied"], true);

  const TimedResult result = run_codex(sandbox, {"debug", "models"});
  ASSERT_EQ(result.exit_code, 0) << describe(result);
  const json listing = json::parse(result.out, nullptr, false);
  std::vector<std::string> slugs;
  for (const json& model : listing.value("models", json::array()))
    slugs.push_back(model.value("slug", ""));
  EXPECT_EQ(slugs, report["model_ids"].get<std::vector<std::string>>()) << describe(result);
  EXPECT_EQ(slugs.size(), 2u);
}

struct KeyCase {
  const char* name;
  std::vector<std::string> configured_tokens;  // one `configure` run per token, in order
  std::optional<std::string> environment_key;  // CORVANE_API_KEY in Codex's environment
  std::string expected_token;
};

void PrintTo(const KeyCase& row, std::ostream* out) {
  *out << row.name;
}

class ExecKey : public CodexCli, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ExecKey, SendsTheTurnToTheGatewayWithTheExpectedBearer) {
  const KeyCase& key = GetParam();
  Sandbox sandbox;
  GatewayProcess gateway;
  const std::filesystem::path catalog = write_catalog(sandbox, true);
  for (const std::string& token : key.configured_tokens) {
    configure(sandbox, gateway, catalog, token);
    if (HasFatalFailure()) return;
  }

  const TimedResult result =
      run_codex(sandbox, {"exec", "--skip-git-repo-check", "say hi"}, key.environment_key);
  const json log = gateway.requests();
  const std::string evidence = describe(result) + "\n--- gateway requests ---\n" + log.dump(1);
  ASSERT_EQ(result.exit_code, 0) << evidence;
  EXPECT_NE(result.out.find(kAnswer), std::string::npos) << evidence;

  const std::vector<json> turns = requests_to(log, "/v1/responses");
  ASSERT_FALSE(turns.empty()) << evidence;
  for (const json& turn : turns) {
    EXPECT_EQ(turn["method"], "POST") << evidence;  // supports_websockets = false: no upgrade try
    EXPECT_EQ(turn["authorization"], "Bearer " + key.expected_token) << evidence;
    EXPECT_EQ(turn["model"], kModel) << evidence;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ExecKey,
    ::testing::Values(
        KeyCase{"KeyInEnvironment", {"sk-gw-alpha"}, "sk-gw-alpha", "sk-gw-alpha"},
        KeyCase{"KeyOnlyInDotEnv", {"sk-gw-alpha"}, std::nullopt, "sk-gw-alpha"},
        KeyCase{"StaleLineReplaced", {"sk-gw-stale", "sk-gw-fresh"}, std::nullopt, "sk-gw-fresh"},
        KeyCase{"StaleLineReplacedKeyInEnvironment",
                {"sk-gw-stale", "sk-gw-fresh"},
                "sk-gw-fresh",
                "sk-gw-fresh"},
        // Codex prefers CODEX_HOME/.env over its environment: why a stale line must never stay.
        KeyCase{"DotEnvWinsOverEnvironment", {"sk-gw-alpha"}, "sk-gw-other", "sk-gw-alpha"}),
    [](const auto& info) { return std::string(info.param.name); });

// Codex's built-in provider tries a WebSocket first; the gateway's 426 answer sends it to POST at
// once (a 404 or 405 would cost five reconnect attempts first).
TEST_F(CodexCli, WebSocketAttemptFallsBackToPostAtOnce) {
  Sandbox sandbox;
  GatewayProcess gateway;
  write_file(sandbox.codex_home() / "config.toml",
             "openai_base_url = \"" + gateway.base_url() + "\"\n");
  write_file(sandbox.codex_home() / "auth.json", read_file(kFixtures / "codex/auth_apikey.json"));

  const TimedResult result = run_codex(sandbox, {"exec", "--skip-git-repo-check", "say hi"});
  const json log = gateway.requests();
  const std::string evidence = describe(result) + "\n--- gateway requests ---\n" + log.dump(1);
  ASSERT_EQ(result.exit_code, 0) << evidence;
  EXPECT_NE(result.out.find(kAnswer), std::string::npos) << evidence;
  std::vector<std::string> methods;
  for (const json& turn : requests_to(log, "/v1/responses"))
    methods.push_back(turn["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST"})) << evidence;
}

// The user's own model and settings survive a gateway round trip: after `configure` and `native`
// the file is the user's again, byte for byte, and Codex sends the next turn with the user's
// model over the user's own login.
TEST_F(CodexCli, RoundTripGivesCodexTheUsersOwnModelBack) {
  Sandbox sandbox;
  GatewayProcess gateway;
  const std::string own =
      "# mine\nmodel = \"gpt-5.5-user-choice\"\nmodel_provider=\"openai\"\n"
      "openai_base_url = \"" +
      gateway.base_url() + "\"\nmodel_reasoning_effort = \"low\"\n\n[tui]\nanimations = false\n";
  write_file(sandbox.codex_home() / "config.toml", own);
  write_file(sandbox.codex_home() / "auth.json", read_file(kFixtures / "codex/auth_apikey.json"));
  const std::string login = json::parse(read_file(kFixtures / "codex/auth_apikey.json"))
                                .at("OPENAI_API_KEY")
                                .get<std::string>();

  configure(sandbox, gateway, write_catalog(sandbox, true), "sk-gw-round-trip");
  if (HasFatalFailure()) return;
  const ProcessResult native = run_helper({"native", "--codex-home", sandbox.codex_home().string()},
                                          {{{"CORVANE_OUR_AUTH_KEY", "sk-gw-round-trip"}}, {}, {}});
  ASSERT_EQ(native.exit_code, 0) << native.err;
  EXPECT_EQ(read_file(sandbox.codex_home() / "config.toml"), own);

  gateway.forget_requests();
  const TimedResult result = run_codex(sandbox, {"exec", "--skip-git-repo-check", "say hi"});
  const json log = gateway.requests();
  const std::string evidence = describe(result) + "\n--- gateway requests ---\n" + log.dump(1);
  ASSERT_EQ(result.exit_code, 0) << evidence;
  const std::vector<json> turns = requests_to(log, "/v1/responses");
  ASSERT_FALSE(turns.empty()) << evidence;
  for (const json& turn : turns) {
    EXPECT_EQ(turn["authorization"], "Bearer " + login) << evidence;
    if (turn["method"] == "POST") {
      EXPECT_EQ(turn["model"], "gpt-5.5-user-choice") << evidence;
    }
  }
}

// A provider Codex has built in needs no table: the user's choice of one comes back from a round
// trip as written, and Codex starts with the restored file. (The ids the helper accepts without a
// table, as codex-cli 0.177.3 does.)
TEST_F(CodexCli, RoundTripKeepsABuiltInProvider) {
  for (const char* provider : {"openai", "ollama", "lmstudio", "amazon-bedrock"}) {
    SCOPED_TRACE(provider);
    Sandbox sandbox;
    GatewayProcess gateway;
    const std::string own = "model_provider = \"" + std::string(provider) + "\"\n";
    write_file(sandbox.codex_home() / "config.toml", own);
    configure(sandbox, gateway, write_catalog(sandbox, true), "sk-gw-built-in");
    if (HasFatalFailure()) return;
    const ProcessResult native =
        run_helper({"native", "--codex-home", sandbox.codex_home().string()},
                   {{{"CORVANE_OUR_AUTH_KEY", "sk-gw-built-in"}}, {}, {}});
    ASSERT_EQ(native.exit_code, 0) << native.err;
    EXPECT_EQ(read_file(sandbox.codex_home() / "config.toml"), own);

    const TimedResult result = run_codex(sandbox, {"debug", "models"});
    EXPECT_EQ(result.exit_code, 0) << describe(result);
  }
}

}  // namespace
}  // namespace corvane::test
