// The file name a downloaded Codex Desktop installer gets in the Downloads folder.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace corvane::launcher {

// The URL's last path component with its percent escapes decoded. The path is split before it is
// decoded, so an encoded "/" ("%2F") stays inside the component instead of splitting it.
[[nodiscard]] QString decodedLastPathComponent(const QUrl& url);

// Whether `name` names a visible file directly inside a folder: not empty, without "/", "\" or
// "..", not starting with ".", and without control characters.
[[nodiscard]] bool isPlainFileName(const QString& name);

// "Codex-Desktop-" + the version with every character outside A-Z, a-z, 0-9, ".", "_" and "-"
// replaced by "-" ("latest" for an empty version) + ".dmg".
[[nodiscard]] QString generatedInstallerName(const QString& version);

// The URL's decoded last path component as a file name: absent unless it is a plain file name,
// and then as shownText (bidirectional and zero-width characters taken out) when that is one too.
[[nodiscard]] std::optional<QString> installerNameFromURL(const QUrl& url);

// installerNameFromURL when there is one and it ends in ".dmg" (in any case); otherwise the
// generated name for the version.
[[nodiscard]] QString installerFileName(const QUrl& url, const QString& version);

// The name without its last four characters (".dmg"), then "-", the counter and ".dmg".
[[nodiscard]] QString numberedInstallerName(const QString& name, int counter);

}  // namespace corvane::launcher
