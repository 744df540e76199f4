#include "helper_commands.h"

namespace corvane::launcher::helper_commands {

HelperCall modelCatalog(const QString& home, const QString& pendingFile,
                        const QStringList& modelIDs, const std::optional<QString>& codexCli) {
  HelperCall call{{QStringLiteral("model-catalog"), QStringLiteral("--cache"),
                   home + QStringLiteral("/models_cache.json"), QStringLiteral("--output"),
                   pendingFile, QStringLiteral("--models"), modelIDs.join(QLatin1Char(','))},
                  {}};
  if (codexCli) call.arguments << QStringLiteral("--codex-cli") << *codexCli;
  return call;
}

HelperCall configure(const QString& home, const QString& gateway, const QString& model,
                     const QString& catalog, bool requiresOpenAIAuth, const QString& key) {
  HelperCall call{{QStringLiteral("configure"), QStringLiteral("--codex-home"), home,
                   QStringLiteral("--gateway"), gateway, QStringLiteral("--env-key"), kEnvKey,
                   QStringLiteral("--target"), kTarget, QStringLiteral("--model"), model,
                   QStringLiteral("--catalog"), catalog},
                  {}};
  if (requiresOpenAIAuth) call.arguments.append(QStringLiteral("--requires-openai-auth"));
  call.environment.insert(QStringLiteral("CORVANE_BEARER_TOKEN"), key);
  return call;
}

HelperCall verify(const QString& home) {
  return {{QStringLiteral("verify"), QStringLiteral("--codex-home"), home,
           QStringLiteral("--target"), kTarget, QStringLiteral("--env-key"), kEnvKey},
          {}};
}

HelperCall rollbackConfig(const QString& home, const std::optional<QString>& backup) {
  HelperCall call{{QStringLiteral("rollback-config"), QStringLiteral("--codex-home"), home}, {}};
  if (backup) call.arguments << QStringLiteral("--backup") << *backup;
  return call;
}

HelperCall inspect(const QString& home) {
  return {
      {QStringLiteral("inspect"), QStringLiteral("--codex-home"), home}, {}, kHistoryHelperLimit};
}

HelperCall migrate(const QString& home, bool skipSessions, const QStringList& sources,
                   const QStringList& availableModels, const QString& defaultModel) {
  HelperCall call{{QStringLiteral("migrate"), QStringLiteral("--codex-home"), home,
                   QStringLiteral("--backup-root"), migrationBackupRoot(home),
                   QStringLiteral("--target"), kTarget},
                  {},
                  kHistoryHelperLimit};
  if (skipSessions) call.arguments.append(QStringLiteral("--skip-sessions"));
  if (!sources.isEmpty()) {
    call.arguments << QStringLiteral("--sources") << sources.join(QLatin1Char(','));
  }
  if (!availableModels.isEmpty()) {
    call.arguments << QStringLiteral("--available-models") << availableModels.join(QLatin1Char(','))
                   << QStringLiteral("--default-model") << defaultModel;
  }
  return call;
}

HelperCall migrateAllSources(const QString& home, bool skipSessions,
                             const QStringList& availableModels, const QString& defaultModel) {
  HelperCall call = migrate(home, skipSessions, {}, availableModels, defaultModel);
  call.arguments.append(QStringLiteral("--all-sources"));
  return call;
}

HelperCall restore(const QString& home, const QString& manifest) {
  return {{QStringLiteral("restore"), QStringLiteral("--codex-home"), home,
           QStringLiteral("--manifest"), manifest},
          {},
          kHistoryHelperLimit};
}

HelperCall native(const QString& home, const std::optional<QString>& ourKey) {
  HelperCall call{{QStringLiteral("native"), QStringLiteral("--codex-home"), home}, {}};
  if (ourKey && !ourKey->isEmpty()) {
    call.environment.insert(QStringLiteral("CORVANE_OUR_AUTH_KEY"), *ourKey);
  }
  return call;
}

}  // namespace corvane::launcher::helper_commands
