// Every command line the launcher gives corvane-helper, in the exact order of its arguments.
// Paths are plain file-system paths; keys go into the helper's environment.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "codex/helper_runner.h"

namespace corvane::launcher::helper_commands {

inline const QString kTarget = QStringLiteral("corvane");
inline const QString kEnvKey = QStringLiteral("CORVANE_API_KEY");

// `codexCli`: the user's Codex CLI, whose own model list the entries are cut from.
[[nodiscard]] HelperCall modelCatalog(const QString& home, const QString& pendingFile,
                                      const QStringList& modelIDs,
                                      const std::optional<QString>& codexCli = std::nullopt);

[[nodiscard]] HelperCall configure(const QString& home, const QString& gateway,
                                   const QString& model, const QString& catalog,
                                   bool requiresOpenAIAuth, const QString& key);

[[nodiscard]] HelperCall verify(const QString& home);

[[nodiscard]] HelperCall rollbackConfig(const QString& home, const std::optional<QString>& backup);

[[nodiscard]] HelperCall inspect(const QString& home);

// Where migrate keeps its runs: one folder each, holding the run's manifest.json.
[[nodiscard]] inline QString migrationBackupRoot(const QString& home) {
  return home + QStringLiteral("/corvane-backups");
}

// `skipSessions` leaves the session files alone (database rows only).
[[nodiscard]] HelperCall migrate(const QString& home, bool skipSessions, const QStringList& sources,
                                 const QStringList& availableModels, const QString& defaultModel);

// migrate from every provider its scan of the home finds other than the gateway's; a home whose
// conversations cannot be examined is left as it is, and the report's "not_examined" says why.
[[nodiscard]] HelperCall migrateAllSources(const QString& home, bool skipSessions,
                                           const QStringList& availableModels,
                                           const QString& defaultModel);

[[nodiscard]] HelperCall restore(const QString& home, const QString& manifest);

[[nodiscard]] HelperCall native(const QString& home, const std::optional<QString>& ourKey);

}  // namespace corvane::launcher::helper_commands
