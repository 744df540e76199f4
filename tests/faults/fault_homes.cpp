/*
 * Builds the Codex homes that the fault tests copy and run helpers on, together with the command
 * lines for those runs. Conversations are generated from a running number: id and provider are
 * pure functions of it, so a session file and its database row agree without sharing any state.
 * The gateway home is layered on the plain configuration home by really running configure, so it
 * needs a working helper. The history home only adds files and can go on top of a configuration
 * home.
 */
#include "fault_homes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "process.h"

namespace corvane::faults {
namespace {

constexpr const char* kFixtureId = "01a277ee-2d8f-7492-9a45-7fb12575e179";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again: turning "\n" into "\r\n" moves on by two and ends. The pattern must not be
// empty.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string user_config() {
  std::string text =
      "# Codex settings, kept by hand.\n"
      "model = \"o3\"\n"
      "approval_policy = \"on-request\"\n"
      "sandbox_mode = \"workspace-write\"\n"
      "# >>> corvane managed start\n"
      "show_raw_agent_reasoning = true\n"
      "# <<< corvane managed end\n\n"
      "[mcp_servers.docs]\n"
      "url = \"http://127.0.0.1:1/mcp\"\n\n";
  for (int i = 0; i < 80; ++i) {
    const std::string n = std::to_string(i);
    text += "# profile " + n + ": a note that stays where it is\n[profiles.p" + n +
            "]\nmodel = \"gpt-4o\"\nmodel_reasoning_effort = \"high\"\n"
            "sandbox_workspace_write = { network_access = " +
            (i % 2 == 0 ? "true" : "false") + " }\n\n";
  }
  text += "[projects.\"/home/user/project\"]\ntrust_level = \"trusted\"\n";
  return text;
}

std::string session_id(int i) {
  char id[64];
  std::snprintf(id, sizeof id, "01a277ee-2d8f-7492-9a45-%012d", i);
  return id;
}

// The order of the tests decides overlaps: 49 meets both conditions and is "corvane", while 5 and
// 16 are "anthropic".
std::string provider_of(int i) {
  if (i % 5 == 4) return "corvane";
  if (i % 11 == 5) return "anthropic";
  return "openai";
}

// A variable set to an empty string counts as unset. The shared memory folder is taken only if
// this user can both write to it and enter it.
std::filesystem::path work_root() {
  if (const char* chosen = std::getenv("CORVANE_FAULT_WORK_DIR"); chosen != nullptr && *chosen)
    return chosen;
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return CORVANE_FAULTS_WORK_DIR;
}

}  // namespace

WorkFolder::WorkFolder(const std::string& name) : TempDir(work_root(), "corvane-faults-" + name) {}

void write_config_home(const std::filesystem::path& home) {
  test::write_file(home / "config.toml", user_config());
  test::write_file(home / ".env", "HTTPS_PROXY=http://127.0.0.1:3128\nRUST_LOG=warn\n");
  test::write_file(home / "auth.json",
                   "{\"corvane_managed\": true, \"OPENAI_API_KEY\": \"sk-gateway-old\"}\n");
}

Launch configure_launch(const std::filesystem::path& home, const std::string& token) {
  return {{"configure", "--codex-home", home.string(), "--gateway", kGateway, "--env-key",
           "CORVANE_API_KEY", "--target", "corvane", "--model", "gpt-5.6-terra", "--catalog",
           kCatalog.string()},
          {{"CORVANE_BEARER_TOKEN", token}}};
}

void write_gateway_home(const std::filesystem::path& home, const std::string& token) {
  write_config_home(home);
  if (wait_for(start_helper(configure_launch(home, token))) != 0)
    throw std::runtime_error("configure failed while the gateway home was made");
  // This has to follow the configure run, which takes away the managed auth.json that
  // write_config_home put there.
  test::write_file(home / "auth.json",
                   "{\"auth_mode\": \"apikey\", \"OPENAI_API_KEY\": \"" + token + "\"}\n");
  ::chmod((home / "auth.json").c_str(), 0600);
  test::write_file(home / "corvane.key", token + "\n");
  test::write_file(home / "corvane-token", "session-token\n");
  std::filesystem::copy_file(kCatalog, home / "corvane-model-catalog.json");
  std::vector<test::ThreadRow> rows;
  for (int i = 0; i < 120; ++i)
    rows.push_back({session_id(i), i % 3 == 0 ? "openai" : "corvane", "gpt-5.6-terra"});
  test::create_state_db(home / "state_5.sqlite", rows);
}

std::vector<test::ThreadRow> history_rows(int count) {
  std::vector<test::ThreadRow> rows;
  for (int i = 0; i < count; ++i) {
    // Every fourth row, starting with 3, keeps no model at all, so the database also holds rows
    // without one.
    std::optional<std::string> model;
    if (i % 4 == 0) model = "gpt-4o";
    if (i % 4 == 1) model = "openai::gpt-5.6-terra";
    if (i % 4 == 2) model = "gpt-6.3-astra";
    rows.push_back({session_id(i), provider_of(i), model});
  }
  return rows;
}

void write_history_home(const std::filesystem::path& home, int count) {
  // The recorded conversation with its long instructions cut short: a few kB a file, so that the
  // rounds spend their time in the helper rather than in copying homes.
  std::string fixture = test::read_file(kFixtures / "codex" / "session_exec_openai.jsonl");
  // Only the first line is parsed and shortened; the rest is appended unchanged, starting with its
  // newline. The fixture therefore needs a line end after its first record.
  const std::size_t first_end = fixture.find('\n');
  auto first = nlohmann::ordered_json::parse(fixture.substr(0, first_end));
  first["payload"]["base_instructions"]["text"] = "You are Codex.";
  fixture = first.dump() + fixture.substr(first_end);
  for (int i = 0; i < count; ++i) {
    const std::string id = session_id(i);
    std::string bytes = replaced(fixture, kFixtureId, id);
    // The pattern has no space after the colon, which matches the first line because dump()
    // without arguments writes compact JSON.
    bytes = replaced(bytes, "\"model_provider\":\"openai\"",
                     "\"model_provider\":\"" + provider_of(i) + "\"");
    if (i % 7 == 0) bytes = replaced(bytes, "\n", "\r\n");
    char day[3];
    // Days run from 01 to 28 and then repeat, so conversations 0 and 28 share a folder; the id in
    // the file name keeps them apart.
    std::snprintf(day, sizeof day, "%02d", 1 + i % 28);
    const std::string folder = i % 10 == 3 ? "archived_sessions" : "sessions";
    test::write_file(home / folder / "2026" / "12" / day /
                         ("rollout-2026-12-" + std::string(day) + "T04-20-27-" + id + ".jsonl"),
                     bytes);
  }
  test::create_state_db(home / "state_5.sqlite", history_rows(count));
}

Launch migrate_launch(const std::filesystem::path& home, const std::filesystem::path& backups) {
  return {{"migrate", "--codex-home", home.string(), "--backup-root", backups.string(), "--target",
           "corvane", "--sources", "openai", "--available-models", "gpt-5.6-terra,gpt-6.3-astra",
           "--default-model", "gpt-5.6-terra"},
          {}};
}

}  // namespace corvane::faults
