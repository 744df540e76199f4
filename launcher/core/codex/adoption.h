// Moving existing conversations into the gateway's provider bucket, and undoing it.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "base/launcher_error.h"

namespace corvane::launcher {

struct AdoptionInputs {
  QString helperPath;
  QString home;
  QStringList usableModels;  // the trusted model ids
  QString defaultModel;
  // Whether the session files are rewritten too. Codex resets database rows from the session
  // files when it lists conversations, so rows alone stay adopted only until the next listing;
  // session files may only be rewritten while no Codex runs.
  bool withSessions = true;
};

struct AdoptionOutcome {
  std::optional<QString> manifest;       // the manifest of the migration, when it named one
  std::optional<QString> status;         // the status line to show, when there is one
  std::optional<LauncherError> failure;  // migrate's error; its message is in `status`
};

// inspect, then migrate from every other provider; blocks for the two helper runs. Any thread.
[[nodiscard]] AdoptionOutcome adoptExistingConversations(const AdoptionInputs& inputs);

// Runs restore for each manifest that still exists, newest first; outcomes are ignored. Returns
// the manifests that no longer exist on disk (they stay remembered).
QStringList undoAdoptions(const QString& helperPath, const QString& home,
                          const QStringList& manifestsNewestFirst);

}  // namespace corvane::launcher
