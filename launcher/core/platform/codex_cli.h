// The Codex CLI as a user installs it from npm: where its `codex` command lives and which version
// it is.
#pragma once

#include <QByteArrayView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <utility>

namespace corvane::launcher {

// The command that installs the Codex CLI, for the user to copy.
inline const QString kCodexCliInstallCommand = QStringLiteral("npm install -g @openai/codex");

// The oldest Codex CLI whose configuration the launcher writes and checks.
inline const QString kOldestSupportedCodexCli = QStringLiteral("0.140.0");

// Whether `version` ("0.177.3", "0.181.0-alpha.34", "0.177.3-linux-x64") is at least
// kOldestSupportedCodexCli, by its numbers; text that starts with no number counts as supported
// (nothing is known against it).
[[nodiscard]] bool codexCliVersionSupported(const QString& version);

// What a user of an older Codex CLI reads before anything is changed.
[[nodiscard]] QString codexCliTooOldText(const QString& version);

// The folders searched for `codex`, in order: those of PATH, then ~/.local/bin, the npm global
// prefix's bin ($NPM_CONFIG_PREFIX, else "prefix=" of ~/.npmrc, else ~/.npm-global) and
// /usr/local/bin. Duplicates and relative entries are dropped. When none holds one, the program
// of a platform package installed alone (`npm install -g @openai/codex@VERSION-linux-x64`, as
// previews are published: it links nothing onto PATH) is looked for in the npm global prefix,
// /usr/local and /usr: lib/node_modules/@openai/codex/vendor/TRIPLE/bin/codex.
[[nodiscard]] QStringList codexCliSearchFolders(const QProcessEnvironment& environment);

// What the search for `codex` found.
struct CodexCliSearch {
  // The first executable file named "codex" in those folders that only the user and root can
  // change (the file, its folders and where its links lead), as an absolute path.
  std::optional<QString> program;
  // A "codex" passed over because someone else can change it, and the entry that they can
  // change; the first one, when any.
  std::optional<std::pair<QString, QString>> refused;
};

[[nodiscard]] CodexCliSearch searchCodexCli(const QProcessEnvironment& environment);

// searchCodexCli's program.
[[nodiscard]] std::optional<QString> findCodexCli(const QProcessEnvironment& environment);

// Why no Codex CLI can be used, for the user: what was refused and why, or that none is
// installed, with the command that installs it.
[[nodiscard]] QString codexCliMissingText(const CodexCliSearch& search);

// The version in `codex --version` output ("codex-cli 0.177.3" gives "0.177.3"); none when the
// output is not one line of that form.
[[nodiscard]] std::optional<QString> versionFromOutput(QByteArrayView output);

// Runs `program --version` (at most `limit`, then it is killed) and reads its version. Blocks:
// call it off the main thread.
[[nodiscard]] std::optional<QString> codexCliVersion(
    const QString& program, std::chrono::milliseconds limit = std::chrono::seconds(5));

// The version in the package.json of the npm package that `program` (where its links lead)
// belongs to; none when it is not part of the Codex CLI package or names no usable version.
[[nodiscard]] std::optional<QString> codexPackageVersion(const QString& program);

// codexPackageVersion where the package says it, else what `program --version` says.
[[nodiscard]] std::optional<QString> installedCodexCliVersion(
    const QString& program, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace corvane::launcher
