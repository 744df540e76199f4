// What a user of any supported Codex CLI version goes through, with that version and the real
// helper: a catalog the version reads, a conversation of its own login moved to the gateway and
// continued there without being compacted, and back again. CTest runs these cases once per
// version that scripts/setup.sh installs (CORVANE_TEST_CODEX_CLI names the CLI of each run).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codex_cli.h"
#include "gateway_process.h"
#include "process.h"
#include "sandbox.h"
#include "timed_process.h"

namespace corvane::test {
namespace {

using nlohmann::json;

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
constexpr const char* kProvider = "corvane";
constexpr const char* kEnvKey = "CORVANE_API_KEY";
// Codex's own model, whose compaction hash differs from the newer models' ("2911" in 0.177).
constexpr const char* kOwnModel = "gpt-5.5";
// Not in any Codex's own list: only the catalog knows it.
constexpr const char* kGatewayModel = "gpt-5.6-corvane-test";
constexpr const char* kGatewayToken = "sk-gw-versions-7c1d";
constexpr const char* kAnswer = "Hello from devgateway.";

using Turn = std::pair<std::string, std::string>;  // authorization, model

class CodexVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = codex_cli_missing_reason(); !reason.empty())
      GTEST_SKIP() << reason;
    sandbox_.emplace();
    gateway_.emplace();
  }

  std::filesystem::path catalog() const {
    return sandbox_->codex_home() / "corvane-model-catalog.json";
  }

  // The user's own login: an API key, its base URL moved to the loopback gateway.
  void use_own_login() const {
    write_file(sandbox_->codex_home() / "config.toml",
               "openai_base_url = \"" + gateway_->base_url() + "\"\n");
    write_file(sandbox_->codex_home() / "auth.json",
               read_file(kFixtures / "codex/auth_apikey.json"));
    std::filesystem::permissions(
        sandbox_->codex_home() / "auth.json",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  static std::string own_key() {
    return json::parse(read_file(kFixtures / "codex/auth_apikey.json"))
        .at("OPENAI_API_KEY")
        .get<std::string>();
  }

  // The helper with a bounded run and nothing of the machine's environment but PATH.
  json helper(const std::vector<std::string>& args,
              const std::vector<std::string>& variables = {}) const {
    std::vector<std::string> environment = codex_environment(*sandbox_);
    environment.insert(environment.end(), variables.begin(), variables.end());
    const TimedResult result = run_timed(
        {CORVANE_HELPER_BINARY, args, environment, sandbox_->work(), std::chrono::seconds(60)});
    EXPECT_EQ(result.exit_code, 0) << describe(result);
    const json report = json::parse(result.out, nullptr, false);
    EXPECT_TRUE(report.is_object()) << describe(result);
    return report.is_object() ? report : json(nullptr);
  }

  // model-catalog as the launcher runs it, with this version's CLI, then configure.
  json configure_gateway(const std::string& models, const std::string& model) const {
    const json generated = helper(
        {"model-catalog", "--cache", (sandbox_->codex_home() / "models_cache.json").string(),
         "--output", catalog().string(), "--models", models, "--codex-cli", codex_cli().string()});
    const json configured =
        helper({"configure", "--codex-home", sandbox_->codex_home().string(), "--gateway",
                gateway_->base_url(), "--target", kProvider, "--env-key", kEnvKey, "--model", model,
                "--catalog", catalog().string()},
               {std::string("CORVANE_BEARER_TOKEN=") + kGatewayToken});
    EXPECT_EQ(configured.value("model_catalog_applied", false), true) << configured.dump(1);
    return generated;
  }

  // `codex debug models` must succeed and list exactly `slugs`.
  void expect_listed(const std::vector<std::string>& slugs) const {
    const TimedResult result = run_codex(*sandbox_, {"debug", "models"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    const json listing = json::parse(result.out, nullptr, false);
    ASSERT_TRUE(listing.is_object()) << describe(result);
    std::vector<std::string> listed;
    for (const json& model : listing.value("models", json::array()))
      listed.push_back(model.value("slug", ""));
    EXPECT_EQ(listed, slugs) << describe(result);
  }

  // One `codex exec` (arguments after `exec --skip-git-repo-check`) that must answer; the POST
  // turns the gateway saw.
  std::vector<Turn> exec(const std::vector<std::string>& args) const {
    gateway_->forget_requests();
    std::vector<std::string> full = {"exec", "--skip-git-repo-check"};
    full.insert(full.end(), args.begin(), args.end());
    const TimedResult result = run_codex(*sandbox_, full);
    const std::string evidence =
        describe(result) + "\n--- gateway requests ---\n" + gateway_->requests().dump(1);
    EXPECT_EQ(result.exit_code, 0) << evidence;
    EXPECT_NE(result.out.find(kAnswer), std::string::npos) << evidence;
    return gateway_->turn_requests();
  }

  // The session files Codex wrote.
  std::vector<std::filesystem::path> sessions() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(sandbox_->codex_home() / "sessions")) {
      if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
        found.push_back(entry.path());
    }
    return found;
  }

  // The conversation's id, from its first line.
  static std::string session_id(const std::filesystem::path& session) {
    std::istringstream lines(read_file(session));
    std::string first;
    std::getline(lines, first);
    return json::parse(first, nullptr, false).value("/payload/id"_json_pointer, std::string());
  }

  // Lines of the session file with the given top-level "type".
  static std::vector<json> session_lines(const std::filesystem::path& session,
                                         const std::string& type) {
    std::vector<json> lines;
    std::istringstream text(read_file(session));
    for (std::string line; std::getline(text, line);) {
      const json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("type", "") == type) lines.push_back(parsed);
    }
    return lines;
  }

  std::optional<Sandbox> sandbox_;
  std::optional<GatewayProcess> gateway_;
};

// The whole way of a conversation: recorded on the user's own login, the gateway configured
// (the key in .env only) and the conversation migrated, a new conversation and the old one
// continued through the gateway (the old one with its history, not a summary), restored and back
// on the user's own login, continued there.
TEST_F(CodexVersion, RoundTripThroughTheGatewayAndBack) {
  use_own_login();
  const Turn own_turn{"Bearer " + own_key(), kOwnModel};
  EXPECT_EQ(exec({"-m", kOwnModel, "say hi"}), std::vector{own_turn});
  const std::vector<std::filesystem::path> recorded_sessions = sessions();
  ASSERT_EQ(recorded_sessions.size(), 1u);
  const std::filesystem::path session = recorded_sessions.front();
  const std::string id = session_id(session);
  ASSERT_FALSE(id.empty()) << session;
  const std::vector<json> recorded = session_lines(session, "turn_context");
  ASSERT_EQ(recorded.size(), 1u) << session;

  const json generated =
      configure_gateway(std::string(kOwnModel) + "," + kGatewayModel, kGatewayModel);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(generated.value("codex_cli_version", ""), codex_cli_version()) << generated.dump(1);
  expect_listed({kOwnModel, kGatewayModel});
  const json migrated =
      helper({"migrate", "--codex-home", sandbox_->codex_home().string(), "--backup-root",
              (sandbox_->path() / "backups").string(), "--target", kProvider, "--sources", "openai",
              "--available-models", std::string(kOwnModel) + "," + kGatewayModel, "--default-model",
              kGatewayModel});
  ASSERT_TRUE(migrated.is_object());
  EXPECT_EQ(migrated.value("jsonl_files_changed", -1), 1) << migrated.dump(1);
  ASSERT_TRUE(migrated["manifest"].is_string()) << migrated.dump(1);

  // Through the gateway with the key Codex finds in .env alone.
  const Turn gateway_new{std::string("Bearer ") + kGatewayToken, kGatewayModel};
  const Turn gateway_old{std::string("Bearer ") + kGatewayToken, kOwnModel};
  EXPECT_EQ(exec({"-m", kGatewayModel, "say hi"}), std::vector{gateway_new});
  // Named, as the app names a conversation's own model when it resumes one.
  EXPECT_EQ(sessions().size(), 2u);
  // One turn, not a compaction first: the conversation's recorded model hash is unchanged.
  EXPECT_EQ(exec({"resume", "-m", kOwnModel, id, "and now through the gateway"}),
            std::vector{gateway_old});
  EXPECT_EQ(session_lines(session, "compacted"), std::vector<json>{}) << session;
  const std::vector<json> contexts = session_lines(session, "turn_context");
  ASSERT_EQ(contexts.size(), 2u) << session;
  EXPECT_EQ(contexts[1]["payload"].value("comp_hash", "none"),
            recorded[0]["payload"].value("comp_hash", "none"))
      << session;

  helper({"restore", "--codex-home", sandbox_->codex_home().string(), "--manifest",
          migrated["manifest"].get<std::string>()});
  helper({"native", "--codex-home", sandbox_->codex_home().string()},
         {std::string("CORVANE_OUR_AUTH_KEY=") + kGatewayToken});
  EXPECT_EQ(exec({"resume", "-m", kOwnModel, id, "and back on my own login"}),
            std::vector{own_turn});
  EXPECT_EQ(session_lines(session, "compacted"), std::vector<json>{}) << session;
  const std::string text = read_file(session);
  for (const char* prompt : {"say hi", "and now through the gateway", "and back on my own login"})
    EXPECT_NE(text.find(prompt), std::string::npos) << prompt;
}

// Whatever the user's Codex left in its home, the catalog the helper builds with that Codex is
// one it reads: a new user (no cache), a models cache of Codex 0.177.3 (a newer Codex than some
// versions, and one that lacks members older versions require), and the built-in template alone.
TEST_F(CodexVersion, CatalogIsOneThisVersionReads) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> cache;
    bool with_cli;
    std::string models;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"new user",
       std::nullopt,
       true,
       "gpt-5.6-terra,gpt-5.5,gpt-x-gateway",
       {"gpt-5.6-terra", "gpt-5.5", "gpt-x-gateway"}},
      {"cache of 0.177.3",
       kFixtures / "codex/models_cache.json",
       true,
       "gpt-6.3-astra,gpt-5.5-0.3x,gpt-5.5",
       {"gpt-5.5", "gpt-5.5-0.3x", "gpt-6.3-astra"}},
      {"built-in template alone",
       std::nullopt,
       false,
       "gpt-5.5,gpt-5.6-terra-0.3x",
       {"gpt-5.5", "gpt-5.6-terra-0.3x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::filesystem::path home = sandbox.codex_home();
    if (c.cache) std::filesystem::copy_file(*c.cache, home / "models_cache.json");
    std::vector<std::string> args = {"model-catalog",
                                     "--cache",
                                     (home / "models_cache.json").string(),
                                     "--output",
                                     (home / "corvane-model-catalog.json").string(),
                                     "--models",
                                     c.models};
    if (c.with_cli) {
      args.push_back("--codex-cli");
      args.push_back(codex_cli().string());
    }
    const ProcessResult generated = run_helper(args);
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    const ProcessResult configured =
        run_helper({"configure", "--codex-home", home.string(), "--gateway", gateway_->base_url(),
                    "--target", kProvider, "--env-key", kEnvKey, "--model", c.listed.front(),
                    "--catalog", (home / "corvane-model-catalog.json").string()},
                   {{{"CORVANE_BEARER_TOKEN", kGatewayToken}}, {}, {}});
    ASSERT_EQ(configured.exit_code, 0) << configured.err;
    const TimedResult result = run_codex(sandbox, {"debug", "models"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    const json listing = json::parse(result.out, nullptr, false);
    std::vector<std::string> listed;
    for (const json& model : listing.value("models", json::array()))
      listed.push_back(model.value("slug", ""));
    EXPECT_EQ(listed, c.listed) << describe(result);
  }
}

}  // namespace
}  // namespace corvane::test
