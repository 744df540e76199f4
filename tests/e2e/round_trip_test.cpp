// A user's Codex home on the gateway and back, with everything real: a history recorded by the
// Codex CLI under its own provider, the launcher bundle in a verification build driving the helper,
// devgateway on 127.0.0.1, and a stand-in desktop app running the real app-server. Afterwards the
// home is compared file by file with the state before, and nothing may be left outside the sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_server_client.h"
#include "codex_cli.h"
#include "gateway_process.h"
#include "home_snapshot.h"
#include "launcher_run.h"
#include "process.h"
#include "process_table.h"
#include "sandbox.h"
#include "session_slack.h"
#include "state_db.h"
#include "thread_calls.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kFixtures = CORVANE_FIXTURES_DIR;
constexpr const char* kAnswer = "Hello from devgateway.";
// The gateway key and model of verification builds.
constexpr const char* kPlaceholderKey = "sandbox-probe-token-value";
constexpr const char* kVerificationModel = "gpt-5.6-terra";

// The user's own configuration: comments, a profile and a table the gateway mode must not touch,
// and Codex's provider pointed at the loopback service that stands in for OpenAI.
std::string native_config(const std::string& openai_base_url) {
  return "# my Codex settings\n"
         "openai_base_url = \"" +
         openai_base_url +
         "\"\n"
         "approval_policy = \"on-request\"  # ask before running commands\n"
         "\n"
         "[profiles.review]\n"
         "model = \"gpt-5.1-codex\"\n"
         "\n"
         "[history]\n"
         "persistence = \"save-all\"\n";
}

bool matches(const std::string& path, const char* pattern) {
  return std::regex_match(path, std::regex(pattern));
}

// Files the round trip may add to the home: the system's backups, manifests and result file, and
// what Codex itself writes while it runs.
bool expected_addition(const std::string& path) {
  static const char* const kPatterns[] = {
      R"(config\.toml\.corvane-backup-\d+)",
      R"(config\.toml\.corvane-native-switch-\d+)",
      R"(auth\.json\.corvane-removed-\d+)",
      R"(\.env\.corvane-bak)",
      R"(corvane-verification-result\.txt)",
      R"(corvane-backups(/.*)?)",
      // Codex's own housekeeping.
      R"(log(/.*)?)",
      R"(tmp(/.*)?)",
      R"(\.tmp(/.*)?)",
      R"(shell_snapshots(/.*)?)",
      R"(thread-writer-locks(/.*)?)",
      R"([a-z_]+_\d+\.sqlite(-wal|-shm)?)",
      R"(models_cache\.json)",
      R"(version\.json)",
  };
  for (const char* pattern : kPatterns) {
    if (matches(path, pattern)) return true;
  }
  return false;
}

// Files Codex itself rewrites as it runs; their content is Codex's business.
bool codex_owned(const std::string& path) {
  return matches(path, R"([a-z_]+_\d+\.sqlite(-wal|-shm)?)") || matches(path, R"(log(/.*)?)") ||
         matches(path, R"(models_cache\.json|version\.json)") ||
         matches(path, R"((\.)?tmp(/.*)?|shell_snapshots(/.*)?|thread-writer-locks(/.*)?)");
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = codex_cli_missing_reason(); !reason.empty())
      GTEST_SKIP() << reason;
    if (!fs::exists(CORVANE_CODEX_NATIVE_CLI))
      GTEST_SKIP() << "the native Codex binary is missing: " << CORVANE_CODEX_NATIVE_CLI;
    if (const char* session = std::getenv("CORVANE_PRIVATE_SESSION"); session != nullptr)
      outer_ = session;
    sandbox_.emplace();
    gateway_.emplace();
    for (const char* folder : {"run", "tmp", "Applications"})
      fs::create_directory(sandbox_->path() / folder);
    fs::permissions(sandbox_->path() / "run", fs::perms::owner_all);

    write_file(home() / "config.toml", native_config(gateway_->base_url()));
    write_file(home() / ".env", "# my tools\nMY_TOOL_SETTING=on\n");
    write_file(home() / "auth.json", read_file(kFixtures / "codex/auth_apikey.json"));
    fs::permissions(home() / "auth.json", fs::perms::owner_read | fs::perms::owner_write);
  }

  void TearDown() override {
    if (!sandbox_) return;
    // The user quits Codex Desktop. What its app-server had started (a shell taking Codex's
    // shell snapshot, say) may take a moment to finish; anything still running after that is a
    // leak.
    end_processes_inside(sandbox_->path() / "Applications");
    const std::vector<ProcessInfo> left =
        await_processes_inside(sandbox_->path(), std::chrono::seconds(15));
    EXPECT_TRUE(left.empty()) << "still running from the sandbox:\n" << describe(left);
    end_processes_inside(sandbox_->path());
  }

  fs::path home() const { return sandbox_->codex_home(); }
  fs::path result_file() const { return home() / "corvane-verification-result.txt"; }
  fs::path desktop_record() const { return sandbox_->path() / "desktop-environment"; }

  // What the launcher runs with: its own home, runtime and temporary folders in the sandbox, the
  // private session's D-Bus for the keychain, offscreen.
  std::vector<std::string> launcher_environment() const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> environment = {
        "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
        "HOME=" + sandbox_->home().string(),
        "XDG_RUNTIME_DIR=" + (sandbox_->path() / "run").string(),
        "TMPDIR=" + (sandbox_->path() / "tmp").string(),
        "LANG=C.UTF-8",
        "QT_QPA_PLATFORM=offscreen",
        "QT_FORCE_STDERR_LOGGING=1"};
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus != nullptr)
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + std::string(bus));
    return environment;
  }

  // Runs one verification scenario in a fresh launcher process; returns its last record.
  std::string run_scenario(const std::string& scenario, const std::vector<std::string>& finals) {
    const fs::path folder = sandbox_->path() / ("launcher-" + scenario);
    const fs::path bundle = make_verification_bundle(
        folder,
        {gateway_->base_url(), scenario, home(), sandbox_->path() / "Applications/Codex.app"});
    LauncherRun launcher(bundle, launcher_environment(), folder / "launcher.log");
    const std::string record =
        launcher.await_record(result_file(), finals, std::chrono::seconds(90));
    launcher.stop();
    if (std::ranges::find(finals, record) == finals.end())
      ADD_FAILURE() << scenario << " ended with \"" << record << "\"; launcher output:\n"
                    << read_file(folder / "launcher.log");
    return record;
  }

  std::optional<fs::path> outer_;
  std::optional<Sandbox> sandbox_;
  std::optional<GatewayProcess> gateway_;
};

struct Conversation {
  std::string id;
  fs::path session;
  std::string prompt;
};

TEST_F(RoundTrip, GatewayModeAndBackLeavesTheHomeAsItWas) {
  const Snapshot outer_before = outer_ ? take_listing(*outer_) : Snapshot{};

  // The user's history, recorded by Codex under its own provider.
  std::vector<Conversation> conversations;
  {
    AppServerClient codex(*sandbox_, "record");
    for (const char* prompt : {"say hi", "and something else"}) {
      const json started = codex.call("thread/start", {{"cwd", sandbox_->work().string()}});
      Conversation conversation{started.at("thread").at("id").get<std::string>(),
                                started.at("thread").value("path", ""), prompt};
      EXPECT_EQ(run_turn(codex, conversation.id, prompt).value("status", ""), "completed");
      conversations.push_back(conversation);
    }
  }
  ASSERT_FALSE(HasFailure());
  const std::vector<ThreadRow> rows_before = read_threads(home() / "state_5.sqlite");
  ASSERT_EQ(rows_before.size(), 2u);
  for (const ThreadRow& row : rows_before)
    EXPECT_EQ(row.provider, "openai");
  const Snapshot before = take_snapshot(home());

  // Configure and launch: the launcher quits nothing (nothing runs), writes the gateway
  // configuration through the helper, adopts the history and starts the desktop app.
  make_desktop_stand_in(sandbox_->path() / "Applications", desktop_record());
  ASSERT_EQ(run_scenario("configure-launch-success",
                         {"launch_success", "rollback_pass", "rollback_failed"}),
            "launch_success");
  std::map<std::string, std::string> desktop = recorded_environment(desktop_record());
  EXPECT_EQ(desktop["CODEX_HOME"], home().string());
  EXPECT_EQ(desktop["CORVANE_API_KEY"], kPlaceholderKey);
  EXPECT_FALSE(desktop.contains("OPENAI_BASE_URL")) << "Codex ignores it";
  const fs::path desktop_program = sandbox_->path() / "Applications/Codex.app/Contents/MacOS/Codex";
  const std::vector<ProcessInfo> first_desktop = processes_running(desktop_program);
  EXPECT_FALSE(first_desktop.empty()) << "the desktop app did not outlive the launcher";
  const fs::path app_server = sandbox_->path() / "Applications/Codex.app/Contents/Resources/codex";
  std::vector<ProcessInfo> first_servers;
  for (int tries = 0; first_servers.empty() && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first_servers = processes_running(app_server);
  }
  EXPECT_FALSE(first_servers.empty()) << "the desktop app started no app-server";
  for (const Conversation& conversation : conversations)
    EXPECT_EQ(session_provider(conversation.session), "corvane") << conversation.session;

  // Codex (the real CLI, started without the key: it reads the key line of .env) lists the old
  // conversations, resumes one with its history and continues it through the gateway.
  gateway_->forget_requests();
  {
    AppServerClient codex(*sandbox_, "gateway");
    EXPECT_EQ(listed_threads(codex),
              (std::map<std::string, std::string>{{conversations[0].id, "corvane"},
                                                  {conversations[1].id, "corvane"}}));
    const json resumed = codex.call("thread/resume", {{"threadId", conversations[0].id}});
    EXPECT_EQ(thread_messages(resumed.at("thread")),
              (std::vector<std::string>{conversations[0].prompt, kAnswer}));
    EXPECT_EQ(run_turn(codex, conversations[0].id, "now through the gateway").value("status", ""),
              "completed");
  }
  // The turn goes to the gateway with the key and the gateway's model. With the gateway's catalog
  // in use, Codex may first compact the resumed conversation once, with the model it was recorded
  // with (it does so when a conversation changes models); that request carries the key too.
  const auto turns = gateway_->turn_requests();
  ASSERT_FALSE(turns.empty()) << gateway_->requests().dump(1);
  EXPECT_LE(turns.size(), 2u) << gateway_->requests().dump(1);
  EXPECT_EQ(turns.back().second, kVerificationModel) << gateway_->requests().dump(1);
  for (const auto& [authorization, model] : turns)
    EXPECT_EQ(authorization, std::string("Bearer ") + kPlaceholderKey) << model;

  // Back to native mode in a new launcher process: it quits the running desktop app and its
  // app-server, undoes the adoption, runs `native` and starts the desktop app again.
  fs::remove(desktop_record());
  ASSERT_EQ(run_scenario("switch-native", {"native_switch_success", "native_switch_launch_failed"}),
            "native_switch_success");
  for (const ProcessInfo& process : first_desktop) {
    const auto now = processes_running(desktop_program);
    EXPECT_TRUE(
        std::ranges::none_of(now, [&](const ProcessInfo& p) { return p.pid == process.pid; }))
        << "the first desktop app survived the switch: " << process.pid;
  }
  desktop = recorded_environment(desktop_record());
  EXPECT_EQ(desktop["CODEX_HOME"], home().string());
  EXPECT_FALSE(desktop.contains("CORVANE_API_KEY"));
  end_processes_inside(sandbox_->path() / "Applications");

  // File by file. The conversation continued through the gateway keeps what was added to it.
  const Snapshot after = take_snapshot(home());
  for (const auto& [path, entry] : before) {
    const auto found = after.find(path);
    if (path == "auth.json") {
      // Told no gateway key, `native` leaves the user's own API-key login where it is.
      ASSERT_NE(found, after.end()) << "auth.json";
      EXPECT_EQ(found->second, entry) << "the user's auth.json is not kept byte for byte";
      continue;
    }
    if (codex_owned(path)) continue;
    if (found == after.end()) {
      ADD_FAILURE() << "lost: " << path;
      continue;
    }
    if (path == ".env") {
      // Owner-only while it held the key, it gets its own mode back with its bytes.
      EXPECT_EQ(found->second, entry) << path;
      continue;
    }
    if (path == "config.toml") {
      // It never holds the key: it comes back as it was, mode included.
      EXPECT_EQ(found->second, entry) << path;
      continue;
    }
    if (path == conversations[0].session.lexically_relative(home()).generic_string()) {
      // Its first line is the one Codex wrote, member for member; what Codex appended while it
      // ran on the gateway follows what was there.
      const auto split = [](const std::string& bytes) {
        const auto line_feed = bytes.find('\n');
        return std::pair(json::parse(bytes.substr(0, line_feed)), bytes.substr(line_feed));
      };
      const auto [meta_before, rest_before] = split(entry.bytes);
      const auto [meta_after, rest_after] = split(found->second.bytes);
      EXPECT_EQ(meta_after, meta_before) << path;
      EXPECT_TRUE(rest_after.starts_with(rest_before)) << path;
      EXPECT_TRUE(found->second.bytes.contains("now through the gateway")) << path;
      EXPECT_EQ(found->second.perms, entry.perms) << path;
      continue;
    }
    if (path.ends_with(".jsonl")) {
      // A conversation given back differs only by the spaces of the provider's slot.
      EXPECT_EQ(test::without_slack(found->second.bytes), test::without_slack(entry.bytes))
          << "changed: " << path;
      EXPECT_EQ(found->second.perms, entry.perms) << path;
      continue;
    }
    EXPECT_EQ(found->second, entry) << "changed: " << path;
  }
  for (const auto& [path, entry] : after) {
    if (!before.contains(path) && !expected_addition(path))
      ADD_FAILURE() << "left behind: " << path;
  }
  EXPECT_FALSE(after.contains("corvane-model-catalog.json"));
  EXPECT_FALSE(after.contains(".corvane-config.lock"));
  std::vector<ThreadRow> rows_after = read_threads(home() / "state_5.sqlite");
  EXPECT_EQ(rows_after, rows_before);

  // Native Codex lists both conversations under its own provider again, with their history.
  {
    AppServerClient codex(*sandbox_, "native");
    EXPECT_EQ(listed_threads(codex),
              (std::map<std::string, std::string>{{conversations[0].id, "openai"},
                                                  {conversations[1].id, "openai"}}));
    const json resumed = codex.call("thread/resume", {{"threadId", conversations[1].id}});
    EXPECT_EQ(thread_messages(resumed.at("thread")),
              (std::vector<std::string>{conversations[1].prompt, kAnswer}));
  }

  // Nothing outside the sandbox: the private session's folders hold what they held.
  if (outer_) {
    const Snapshot outer_after = take_listing(*outer_);
    for (const auto& [path, entry] : outer_after) {
      if (!outer_before.contains(path)) ADD_FAILURE() << "written outside the sandbox: " << path;
    }
  }
}

}  // namespace
}  // namespace corvane::test
