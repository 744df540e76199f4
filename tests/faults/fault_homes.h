// Codex homes big enough for a kill to land inside a run: a hand-kept configuration with a proxy
// and an extension, a gateway-mode home for `native`, and a few hundred conversations with Codex's
// state database for `migrate` and `restore`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kill_rounds.h"
#include "state_db.h"
#include "temp_dir.h"

namespace corvane::faults {

inline const std::filesystem::path kFixtures = CORVANE_FIXTURES_DIR;
inline const std::filesystem::path kCatalog = kFixtures / "codex" / "model_catalog_minimal.json";
inline constexpr const char* kGateway = "http://127.0.0.1:9/v1";
inline constexpr const char* kGatewayHost = "127.0.0.1";

// The folder one fault test works in, fresh, removed at its end unless the test failed (then it
// is kept and named on stderr; a failed round is copied under the build tree as well). It lies
// on /dev/shm when there is one (CORVANE_FAULT_WORK_DIR chooses another place): a SIGKILL leaves
// the page cache intact, so a disk adds nothing to these checks but the time its syncs take, which
// would crowd the kills into them.
class WorkFolder : public test::TempDir {
 public:
  explicit WorkFolder(const std::string& name);
};

// config.toml kept by hand (comments, profiles, an extension on an unreachable loopback address,
// an old managed block), a .env that sets a proxy, and an auth.json written for the gateway.
void write_config_home(const std::filesystem::path& home);

// `configure` of that home with the bearer token passed through the environment.
Launch configure_launch(const std::filesystem::path& home, const std::string& token);

// A home in gateway mode: write_config_home, configured with `token`, plus the gateway files, an
// API-key auth.json holding the token and a state database with gateway conversations.
void write_gateway_home(const std::filesystem::path& home, const std::string& token);

// `sessions` and `archived_sessions` with `count` conversations of Codex's shape (most under
// "openai", some under "corvane", some with CRLF line ends) and a matching state database.
void write_history_home(const std::filesystem::path& home, int count);

// `migrate` from "openai" to "corvane" with model replacement.
Launch migrate_launch(const std::filesystem::path& home, const std::filesystem::path& backups);

// The rows write_history_home puts into the database.
std::vector<test::ThreadRow> history_rows(int count);

}  // namespace corvane::faults
