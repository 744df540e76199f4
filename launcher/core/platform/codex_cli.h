// The Codex CLI as a user installs it from npm: where its `codex` command lives and which version
// it is.
#pragma once

#include <QByteArrayView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace corvane::launcher {

// The command that installs the Codex CLI, for the user to copy.
inline const QString kCodexCliInstallCommand = QStringLiteral("npm install -g @openai/codex");

// The folders searched for `codex`, in order: those of PATH, then ~/.local/bin, the npm global
// prefix's bin ($NPM_CONFIG_PREFIX, else "prefix=" of ~/.npmrc, else ~/.npm-global) and
// /usr/local/bin. Duplicates and relative entries are dropped.
[[nodiscard]] QStringList codexCliSearchFolders(const QProcessEnvironment& environment);

// The first executable file named "codex" in those folders, as an absolute path.
[[nodiscard]] std::optional<QString> findCodexCli(const QProcessEnvironment& environment);

// The version in `codex --version` output ("codex-cli 0.177.3" gives "0.177.3"); none when the
// output is not one line of that form.
[[nodiscard]] std::optional<QString> versionFromOutput(QByteArrayView output);

// Runs `program --version` (at most `limit`, then it is killed) and reads its version. Blocks:
// call it off the main thread.
[[nodiscard]] std::optional<QString> codexCliVersion(
    const QString& program, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace corvane::launcher
