/*
 * Scans the home's session files first and runs a migration from the gateway's provider to Codex's
 * own only when some file's metadata names the gateway.
 */
#include "history/gateway_conversations.h"

#include <algorithm>

#include "history/inspect.h"
#include "history/migrate.h"
#include "options.h"

namespace corvane {
namespace {

constexpr const char* kGatewayProvider = "corvane";
constexpr const char* kCodexProvider = "openai";
constexpr const char* kBackupFolder = "corvane-backups";

}  // namespace

Result<std::optional<std::filesystem::path>> return_gateway_conversations(
    const std::filesystem::path& codex_home) {
  CORVANE_TRY_LET(sessions, scan_session_files(codex_home));
  // A file without metadata never matches, and database rows are not looked at: a home where rows
  // alone name the gateway ends here with none.
  if (std::none_of(sessions->begin(), sessions->end(), [](const SessionFile& session) {
        return session.meta && session.meta->provider == kGatewayProvider;
      }))
    return std::nullopt;
  MigrationOptions options;
  options.codex_home = codex_home;
  options.backup_root = codex_home / kBackupFolder;
  options.target = kCodexProvider;
  options.sources = {kGatewayProvider};
  CORVANE_TRY_LET(report, migrate_provider_bucket(options));
  // A report without a manifest gives the caller the same none as the early return.
  if (!report->manifest) return std::nullopt;
  return std::filesystem::path(*report->manifest);
}

}  // namespace corvane
