// A conversation recorded by the real Codex CLI under its own `openai` provider, moved to the
// gateway and back by the real helper, and looked up again by Codex through `codex app-server`:
// what the app's conversation list and its resume show the user after each switch.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_server_client.h"
#include "codex_cli.h"
#include "gateway_process.h"
#include "history/live_writers.h"
#include "process.h"
#include "sandbox.h"
#include "state_db.h"
#include "thread_calls.h"
#include "timed_process.h"

namespace corvane::test {
namespace {

using nlohmann::json;

const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
constexpr const char* kProvider = "corvane";
constexpr const char* kEnvKey = "CORVANE_API_KEY";
// Not in Codex's own catalog, so a turn that asks for it went through the helper's mapping.
constexpr const char* kGatewayModel = "gpt-5.6-corvane-test";
constexpr const char* kGatewayToken = "sk-gw-history-5e2a";
constexpr const char* kAnswer = "Hello from devgateway.";

struct Recorded {
  std::string id;
  std::filesystem::path session;     // the session file Codex wrote
  std::optional<std::string> model;  // as Codex filed the thread in its state database
};

class CodexHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = codex_cli_missing_reason(); !reason.empty())
      GTEST_SKIP() << reason;
    sandbox_.emplace();
    gateway_.emplace();
    // Codex's own provider with an API-key login, its base URL moved to the loopback gateway.
    write_file(config(), "openai_base_url = \"" + gateway_->base_url() + "\"\n");
    write_file(sandbox_->codex_home() / "auth.json",
               read_file(kFixtures / "codex/auth_apikey.json"));
    std::filesystem::permissions(
        sandbox_->codex_home() / "auth.json",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    json catalog = json::parse(read_file(kFixtures / "codex/model_catalog_minimal.json"));
    for (json& model : catalog["models"])
      model["slug"] = kGatewayModel;
    write_file(catalog_path(), catalog.dump(1));
  }

  std::filesystem::path config() const { return sandbox_->codex_home() / "config.toml"; }
  std::filesystem::path database() const { return sandbox_->codex_home() / "state_5.sqlite"; }
  std::filesystem::path catalog_path() const {
    return sandbox_->path() / "corvane-model-catalog.json";
  }

  static std::string openai_key() {
    return json::parse(read_file(kFixtures / "codex/auth_apikey.json"))
        .at("OPENAI_API_KEY")
        .get<std::string>();
  }

  // The helper under test with a bounded run and nothing of the machine's environment but PATH.
  TimedResult helper(const std::vector<std::string>& args,
                     const std::vector<std::string>& variables = {}) const {
    std::vector<std::string> environment = codex_environment(*sandbox_);
    environment.insert(environment.end(), variables.begin(), variables.end());
    return run_timed(
        {CORVANE_HELPER_BINARY, args, environment, sandbox_->work(), std::chrono::seconds(60)});
  }

  // The helper's JSON report of a run that must succeed; null (and a failure) otherwise.
  json report_of(const std::vector<std::string>& args,
                 const std::vector<std::string>& variables = {}) const {
    const TimedResult result = helper(args, variables);
    EXPECT_EQ(result.exit_code, 0) << describe(result);
    if (result.exit_code != 0) return nullptr;
    const json report = json::parse(result.out, nullptr, false);
    EXPECT_TRUE(report.is_object()) << describe(result);
    return report.is_object() ? report : json(nullptr);
  }

  // One turn under Codex's own provider, started the way the desktop app starts one.
  Recorded record_conversation() {
    AppServerClient codex(*sandbox_, "record");
    const json started = codex.call("thread/start", {{"cwd", sandbox_->work().string()}});
    Recorded recorded{started.at("thread").at("id").get<std::string>(),
                      started.at("thread").value("path", ""), std::nullopt};
    const json turn = run_turn(codex, recorded.id, "say hi");
    EXPECT_EQ(turn.value("status", ""), "completed") << turn.dump(1);
    codex.shut_down();
    const std::vector<ThreadRow> rows = read_threads(database());
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() == 1) {
      EXPECT_EQ(rows[0].id, recorded.id);
      EXPECT_EQ(rows[0].provider, "openai");
      recorded.model = rows[0].model;
    }
    EXPECT_EQ(session_provider(recorded.session), "openai") << recorded.session;
    return recorded;
  }

  // The gateway configuration, written by `configure` with the key taken from the environment.
  void configure_gateway() const {
    report_of({"configure", "--codex-home", sandbox_->codex_home().string(), "--gateway",
               gateway_->base_url(), "--target", kProvider, "--env-key", kEnvKey, "--model",
               kGatewayModel, "--catalog", catalog_path().string()},
              {std::string("CORVANE_BEARER_TOKEN=") + kGatewayToken});
  }

  // The words of a migrate of the sandbox's home from Codex's own provider to the gateway.
  std::vector<std::string> migrate_words() const {
    return {"migrate",
            "--codex-home",
            sandbox_->codex_home().string(),
            "--backup-root",
            (sandbox_->path() / "backups").string(),
            "--target",
            kProvider,
            "--sources",
            "openai"};
  }

  json migrate(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = migrate_words();
    args.insert(args.end(), extra.begin(), extra.end());
    return report_of(args);
  }

  // A turn of `codex exec resume` whose answer the gateway holds back for some seconds, run on a
  // thread of its own; returns once Codex has the conversation's file open for writing.
  std::thread slow_turn(const std::string& id, const std::string& text, TimedResult& result) {
    const nlohmann::json rule = {{"path", "/v1/responses"}, {"delay_ms", 8000}, {"times", 1}};
    const auto added = gateway_->client().Post("/__test/faults", rule.dump(), "application/json");
    EXPECT_TRUE(added && added->status == 201);
    std::thread turn([this, id, text, &result] {
      result = run_codex(*sandbox_, {"exec", "--skip-git-repo-check", "resume", id, text});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session_writers(sandbox_->codex_home()).empty() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(session_writers(sandbox_->codex_home()).empty())
        << "Codex never opened the conversation for writing";
    return turn;
  }

  // The sandbox outlives the gateway: an unclean gateway stop fails the test before the sandbox
  // decides whether to keep itself as evidence.
  std::optional<Sandbox> sandbox_;
  std::optional<GatewayProcess> gateway_;
};

TEST_F(CodexHistory, MigratedWithSessionsItMovesToTheGatewayAndRestoreBringsItBack) {
  const Recorded recorded = record_conversation();
  ASSERT_FALSE(HasFailure());

  configure_gateway();
  const json migrated =
      migrate({"--available-models", kGatewayModel, "--default-model", kGatewayModel});
  ASSERT_TRUE(migrated.is_object());
  EXPECT_EQ(migrated["jsonl_files_changed"], 1);
  EXPECT_EQ(migrated["state_rows_changed"], 1);
  ASSERT_TRUE(migrated["manifest"].is_string()) << migrated.dump(1);
  EXPECT_EQ(session_provider(recorded.session), kProvider);
  EXPECT_EQ(read_threads(database()),
            (std::vector<ThreadRow>{{recorded.id, kProvider, kGatewayModel}}));

  // Under the gateway: listed, resumed with its history, and continued through the gateway with
  // its key and the model the migration mapped it to.
  gateway_->forget_requests();
  {
    AppServerClient codex(*sandbox_, "gateway");
    EXPECT_EQ(listed_threads(codex),
              (std::map<std::string, std::string>{{recorded.id, kProvider}}));
    const json resumed = codex.call("thread/resume", {{"threadId", recorded.id}});
    EXPECT_EQ(resumed.at("thread").value("modelProvider", ""), kProvider);
    EXPECT_EQ(thread_messages(resumed.at("thread")), (std::vector<std::string>{"say hi", kAnswer}));
    const json turn = run_turn(codex, recorded.id, "and now through the gateway");
    EXPECT_EQ(turn.value("status", ""), "completed") << turn.dump(1);
  }
  const std::pair<std::string, std::string> through_gateway{std::string("Bearer ") + kGatewayToken,
                                                            kGatewayModel};
  EXPECT_EQ(gateway_->turn_requests(), (std::vector{through_gateway}))
      << gateway_->requests().dump(1);

  // Restored: gone from the gateway's list while the gateway configuration is still in place.
  report_of({"restore", "--manifest", migrated["manifest"].get<std::string>(), "--codex-home",
             sandbox_->codex_home().string()});
  EXPECT_EQ(session_provider(recorded.session), "openai");
  // Codex answers a resume from its own history database, so the session file is checked
  // directly: the file Codex appended to after the migration keeps what it appended.
  EXPECT_TRUE(read_file(recorded.session).contains("and now through the gateway"))
      << recorded.session;
  ASSERT_TRUE(recorded.model.has_value());
  EXPECT_EQ(read_threads(database()),
            (std::vector<ThreadRow>{{recorded.id, "openai", recorded.model}}));
  {
    AppServerClient codex(*sandbox_, "gateway-after-restore");
    EXPECT_EQ(listed_threads(codex), (std::map<std::string, std::string>{}));
  }

  // Back on Codex's own login: listed under openai again, with the turn made through the gateway
  // still in its history, and continued with the user's own key. Told the gateway's key, `native`
  // keeps the user's API-key auth.json (without one it sets aside any API-key login as ours).
  report_of({"native", "--codex-home", sandbox_->codex_home().string()},
            {std::string("CORVANE_OUR_AUTH_KEY=") + kGatewayToken});
  gateway_->forget_requests();
  {
    AppServerClient codex(*sandbox_, "native");
    EXPECT_EQ(listed_threads(codex), (std::map<std::string, std::string>{{recorded.id, "openai"}}));
    const json resumed = codex.call("thread/resume", {{"threadId", recorded.id}});
    EXPECT_EQ(resumed.at("thread").value("modelProvider", ""), "openai");
    EXPECT_EQ(
        thread_messages(resumed.at("thread")),
        (std::vector<std::string>{"say hi", kAnswer, "and now through the gateway", kAnswer}));
    const json turn = run_turn(codex, recorded.id, "and back on my own login");
    EXPECT_EQ(turn.value("status", ""), "completed") << turn.dump(1);
  }
  const std::pair<std::string, std::string> own_login{"Bearer " + openai_key(), *recorded.model};
  EXPECT_EQ(gateway_->turn_requests(), (std::vector{own_login})) << gateway_->requests().dump(1);
}

// Every turn of a thread as Codex reads it back from its history: the messages of `thread/read`
// with its turns, and those of `thread/turns/list` with every item, page by page, oldest first.
// The CLI versions without `thread/turns/list` give only the first.
std::pair<std::vector<std::string>, std::optional<std::vector<std::string>>> read_back(
    AppServerClient& codex, const std::string& id) {
  const json read = codex.call("thread/read", {{"threadId", id}, {"includeTurns", true}});
  std::vector<std::string> listed;
  json cursor = nullptr;
  do {
    json page;
    try {
      page = codex.call("thread/turns/list", {{"threadId", id},
                                              {"itemsView", "full"},
                                              {"sortDirection", "asc"},
                                              {"limit", 2},
                                              {"cursor", cursor}});
    } catch (const std::runtime_error& error) {
      if (!std::string(error.what()).contains("thread/turns/list")) throw;
      return {thread_messages(read.at("thread")), std::nullopt};
    }
    const std::vector<std::string> messages = thread_messages({{"turns", page.at("data")}});
    listed.insert(listed.end(), messages.begin(), messages.end());
    cursor = page.value("nextCursor", json(nullptr));
  } while (!cursor.is_null());
  return {thread_messages(read.at("thread")), listed};
}

// Switched to the gateway and back twice: the first switch rewrites the file once and leaves the
// provider's slot of spaces in its first line, every later one writes the slot in place (the same
// file, its length unchanged). On each side Codex lists the padded conversation, resumes it with
// its history, continues it, and reads back every turn, as its history database's offsets into the
// file stay right.
TEST_F(CodexHistory, APaddedConversationIsListedResumedContinuedAndReadBackOnBothSides) {
  const Recorded recorded = record_conversation();
  ASSERT_FALSE(HasFailure());
  configure_gateway();
  std::vector<std::string> expected = {"say hi", kAnswer};
  int turn_number = 0;
  const auto use = [&](const char* name, const std::string& provider) {
    AppServerClient codex(*sandbox_, name);
    EXPECT_EQ(listed_threads(codex), (std::map<std::string, std::string>{{recorded.id, provider}}))
        << name;
    const json resumed = codex.call("thread/resume", {{"threadId", recorded.id}});
    EXPECT_EQ(resumed.at("thread").value("modelProvider", ""), provider) << name;
    EXPECT_EQ(thread_messages(resumed.at("thread")), expected) << name;
    const std::string text = "turn " + std::to_string(++turn_number) + " on " + provider;
    const json turn = run_turn(codex, recorded.id, text);
    EXPECT_EQ(turn.value("status", ""), "completed") << name << ": " << turn.dump(1);
    expected.push_back(text);
    expected.push_back(kAnswer);
    const auto [read, listed] = read_back(codex, recorded.id);
    EXPECT_EQ(read, expected) << name;
    if (listed) {
      EXPECT_EQ(*listed, expected) << name;
    }
    codex.shut_down();
  };
  const auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(recorded.session.c_str(), &status), 0);
    return std::pair{status.st_ino, static_cast<std::uint64_t>(status.st_size)};
  };

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first switch" : "second switch");
    const auto before = inode();
    const json migrated = migrate({});
    ASSERT_TRUE(migrated.is_object());
    EXPECT_EQ(migrated["jsonl_files_changed"], 1);
    const std::string first = read_file(recorded.session);
    const std::string line = first.substr(0, first.find('\n'));
    // The provider value with its slot of spaces, after it or (so that the slot stays within one
    // sector) partly before it.
    static const std::regex slotted(R"re("model_provider":( *)"corvane"( *),)re");
    std::smatch slot;
    ASSERT_TRUE(std::regex_search(line, slot, slotted)) << line;
    EXPECT_GE(slot[1].length() + slot[2].length(), 30) << line;
    // The second switch is written in place.
    if (round == 1) {
      EXPECT_EQ(inode(), before);
    }
    use(round == 0 ? "gateway-1" : "gateway-2", kProvider);

    const auto on_gateway = inode();
    report_of({"restore", "--manifest", migrated["manifest"].get<std::string>(), "--codex-home",
               sandbox_->codex_home().string()});
    EXPECT_EQ(inode(), on_gateway) << "restore writes the slot in place";
    EXPECT_EQ(session_provider(recorded.session), "openai");
    report_of({"native", "--codex-home", sandbox_->codex_home().string()},
              {std::string("CORVANE_OUR_AUTH_KEY=") + kGatewayToken});
    use(round == 0 ? "native-1" : "native-2", "openai");
    configure_gateway();
  }
}

// Codex files a conversation by its session file: its next default listing puts a moved state row
// back under the provider the file names. Why `migrate` rewrites the session files too.
TEST_F(CodexHistory, ThreadsOnlyMigrationIsUndoneByCodexsNextListing) {
  const Recorded recorded = record_conversation();
  ASSERT_FALSE(HasFailure());

  configure_gateway();
  const json migrated = migrate({"--skip-sessions"});
  ASSERT_TRUE(migrated.is_object());
  EXPECT_EQ(migrated["jsonl_files_changed"], 0);
  EXPECT_EQ(migrated["state_rows_changed"], 1);
  ASSERT_EQ(read_threads(database()),
            (std::vector<ThreadRow>{{recorded.id, kProvider, recorded.model}}));

  {
    AppServerClient codex(*sandbox_, "gateway");
    EXPECT_EQ(listed_threads(codex), (std::map<std::string, std::string>{}));
  }
  EXPECT_EQ(read_threads(database()),
            (std::vector<ThreadRow>{{recorded.id, "openai", recorded.model}}));
  EXPECT_EQ(session_provider(recorded.session), "openai");
}

}  // namespace
// A conversation started on the gateway stays visible after `native`: its session file and its row
// are both handed to Codex's own provider, so Codex lists it and resumes it with its history
// (with only the row moved, Codex's listing files it under the gateway again and its resume
// refuses the provider).
TEST_F(CodexHistory, StartedOnTheGatewayItStaysVisibleAfterNative) {
  configure_gateway();
  std::string id;
  std::filesystem::path session;
  {
    AppServerClient codex(*sandbox_, "gateway");
    const json started = codex.call("thread/start", {{"cwd", sandbox_->work().string()}});
    id = started.at("thread").at("id").get<std::string>();
    session = started.at("thread").value("path", "");
    const json turn = run_turn(codex, id, "say hi through the gateway");
    EXPECT_EQ(turn.value("status", ""), "completed") << turn.dump(1);
    codex.shut_down();
  }
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(session_provider(session), kProvider);

  const json native = report_of({"native", "--codex-home", sandbox_->codex_home().string()},
                                {std::string("CORVANE_OUR_AUTH_KEY=") + kGatewayToken});
  ASSERT_TRUE(native.is_object());
  EXPECT_EQ(session_provider(session), "openai");
  ASSERT_EQ(read_threads(database()).size(), 1u);
  EXPECT_EQ(read_threads(database())[0].provider, "openai");
  {
    AppServerClient codex(*sandbox_, "native");
    EXPECT_EQ(listed_threads(codex), (std::map<std::string, std::string>{{id, "openai"}}));
    const json resumed = codex.call("thread/resume", {{"threadId", id}});
    EXPECT_EQ(resumed.at("thread").value("modelProvider", ""), "openai");
    EXPECT_EQ(thread_messages(resumed.at("thread")),
              (std::vector<std::string>{"say hi through the gateway", kAnswer}));
  }
  // Listed again after Codex's own listing: the file keeps the conversation under openai.
  EXPECT_EQ(session_provider(session), "openai");
}

// A Codex turn running while `migrate` and then `restore` are started by hand: both refuse before
// any change, naming the Codex process, and the turn's every line lands in the conversation's
// file; once the turn is over both go through and the lines stay.
TEST_F(CodexHistory, ARunningTurnStopsMigrateAndRestoreAndLosesNoLine) {
  const Recorded recorded = record_conversation();
  ASSERT_FALSE(HasFailure());
  const auto refused = [&](const std::vector<std::string>& args) {
    const TimedResult result = helper(args);
    EXPECT_EQ(result.exit_code, 1) << describe(result);
    EXPECT_TRUE(result.err.starts_with("Error: 会话文件正被其他进程写入（pid ")) << result.err;
    EXPECT_TRUE(result.err.contains("codex")) << result.err;
  };
  const std::vector<std::string> migrate_args = migrate_words();

  // Under Codex's own provider: a slow turn during migrate.
  TimedResult first;
  std::thread turn = slow_turn(recorded.id, "a slow turn before the switch", first);
  refused(migrate_args);
  turn.join();
  EXPECT_EQ(first.exit_code, 0) << describe(first);
  EXPECT_EQ(session_provider(recorded.session), "openai");
  std::string bytes = read_file(recorded.session);
  EXPECT_TRUE(bytes.contains("a slow turn before the switch")) << recorded.session;
  EXPECT_TRUE(bytes.find(kAnswer) != bytes.rfind(kAnswer)) << "the slow turn's answer is lost";

  // On the gateway: a slow turn during restore.
  configure_gateway();
  const json migrated = report_of(migrate_args);
  ASSERT_TRUE(migrated.is_object());
  ASSERT_TRUE(migrated["manifest"].is_string());
  const std::string manifest = migrated["manifest"];
  const std::vector<std::string> restore_args = {
      "restore", "--codex-home", sandbox_->codex_home().string(), "--manifest", manifest};
  TimedResult second;
  turn = slow_turn(recorded.id, "a slow turn on the gateway", second);
  refused(restore_args);
  turn.join();
  EXPECT_EQ(second.exit_code, 0) << describe(second);
  EXPECT_EQ(session_provider(recorded.session), kProvider);
  EXPECT_TRUE(read_file(recorded.session).contains("a slow turn on the gateway"));

  report_of(restore_args);
  bytes = read_file(recorded.session);
  EXPECT_EQ(session_provider(recorded.session), "openai");
  EXPECT_TRUE(bytes.contains("a slow turn before the switch"));
  EXPECT_TRUE(bytes.contains("a slow turn on the gateway"));
}

// Codex Desktop's app-server keeps a conversation it has open after a turn: `migrate` by hand
// refuses while it does, so that its next turn is not written into a file no longer in place.
TEST_F(CodexHistory, AnOpenAppServerConversationStopsMigrate) {
  AppServerClient codex(*sandbox_, "desktop");
  const json started = codex.call("thread/start", {{"cwd", sandbox_->work().string()}});
  const std::string id = started.at("thread").at("id").get<std::string>();
  const std::filesystem::path session = started.at("thread").value("path", "");
  EXPECT_EQ(run_turn(codex, id, "say hi").value("status", ""), "completed");
  const TimedResult refused = helper({"migrate", "--codex-home", sandbox_->codex_home().string(),
                                      "--backup-root", (sandbox_->path() / "backups").string(),
                                      "--target", kProvider, "--sources", "openai"});
  EXPECT_EQ(refused.exit_code, 1) << describe(refused);
  EXPECT_TRUE(refused.err.starts_with("Error: 会话文件正被其他进程写入（pid ")) << refused.err;
  EXPECT_EQ(run_turn(codex, id, "and a second turn").value("status", ""), "completed");
  codex.shut_down();
  EXPECT_TRUE(read_file(session).contains("and a second turn"));
  EXPECT_EQ(session_provider(session), "openai");
}

}  // namespace corvane::test
