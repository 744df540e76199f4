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
  // The manifest of the migration: the one its report names, or, when the run failed without
  // taking back what it changed (its undo failed, or it was stopped), the one it left on record.
  std::optional<QString> manifest;
  std::optional<QString> status;         // the status line to show, when there is one
  std::optional<LauncherError> failure;  // migrate's error; its message is in `status`
  // Why nothing was moved when the conversations could not be examined (the switch goes on).
  std::optional<QString> notMoved = std::nullopt;
};

// migrate from every provider other than the gateway's that its scan finds; blocks for the
// helper run. When the conversations cannot be examined nothing is moved and `notMoved` says so
// and why. Any thread.
[[nodiscard]] AdoptionOutcome adoptExistingConversations(const AdoptionInputs& inputs);

// migrate's failure text once the run's changes have been taken back by a restore of its
// manifest: without the sentence that says they were not and names that restore.
[[nodiscard]] QString withoutRestoreAdvice(const QString& migrateFailure);

struct UndoneAdoptions {
  // What stays remembered: the manifests that no longer exist on disk, and on a failure the one
  // that failed and every older one.
  QStringList left;
  std::optional<LauncherError> failure;  // the restore that failed; the later ones did not run
};

// Runs restore for each manifest that still exists, newest first, and stops at the first that
// fails (restore is all or nothing: that adoption is as it was). Any thread.
[[nodiscard]] UndoneAdoptions undoAdoptions(const QString& helperPath, const QString& home,
                                            const QStringList& manifestsNewestFirst);

}  // namespace corvane::launcher
