// The Codex the user has (on Linux, the Codex CLI the launcher finds): the switch cuts the catalog
// from its own model list and, once the configuration is written, asks it to read the result.
#pragma once

#include <QByteArrayView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "base/launcher_error.h"

namespace corvane::launcher {

struct UsersCodex {
  QString program;
  std::optional<QString> version;  // none when it could not be read
};

// The CLI found in `environment` and its version; none when there is none to use. Blocks: call it
// off the main thread.
[[nodiscard]] std::optional<UsersCodex> findUsersCodex(const QProcessEnvironment& environment);

// The Codex of the first desktop bundle of `candidates` that exists: its
// Contents/Resources/codex, which its app-server runs; none when that is no executable file.
// Blocks.
[[nodiscard]] std::optional<UsersCodex> desktopsCodex(const QStringList& candidates);

// What is wrong with `codex debug models` as it ended: none when it exited 0 and listed exactly
// `modelIDs`, in order; else the reason ("Corvane.ModeSwitch", 2), its own "Error: …" line where
// it printed one.
[[nodiscard]] std::optional<LauncherError> modelListingProblem(int exitCode, QByteArrayView output,
                                                               QByteArrayView errors,
                                                               const QStringList& modelIDs);

// Runs `codex debug models` of `codex` on `home` (`environment` with CODEX_HOME set to it, at
// most `limit`) and judges it by modelListingProblem: the error ("Corvane.ModeSwitch", 2) says
// what is wrong, or why it could not be run. Blocks.
[[nodiscard]] std::optional<LauncherError> usersCodexRefusal(
    const UsersCodex& codex, const QString& home, const QStringList& modelIDs,
    const QProcessEnvironment& environment,
    std::chrono::milliseconds limit = std::chrono::seconds(30));

// The model ids of the catalog file at `path`, in order; empty when it cannot be read.
[[nodiscard]] QStringList catalogModelIDs(const QString& path);

// How a refusal is named in the status: "Codex CLI 0.140.0 未能读取新配置".
[[nodiscard]] QString usersCodexRefusedReason(const UsersCodex& codex);

}  // namespace corvane::launcher
