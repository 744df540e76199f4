/*
 * Turns a download URL into a file name that stays inside one folder. installerFileName prefers
 * the URL's own last component when it passes isPlainFileName and ends in ".dmg", and otherwise
 * builds a name from the version. numberedInstallerName derives further names from the result.
 */
#include "installer_name.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include "service/shown_text.h"

namespace corvane::launcher {

QString decodedLastPathComponent(const QUrl& url) {
  const QString encodedPath = url.path(QUrl::FullyEncoded);
  // Without a "/" lastIndexOf gives -1, so the whole path is taken; a path ending in "/" gives an
  // empty name, which isPlainFileName refuses.
  const QString last = encodedPath.mid(encodedPath.lastIndexOf(u'/') + 1);
  return QUrl::fromPercentEncoding(last.toLatin1());
}

bool isPlainFileName(const QString& name) {
  if (name.isEmpty() || name.startsWith(u'.')) return false;
  if (name.contains(u'/') || name.contains(u'\\') || name.contains(QStringLiteral(".."))) {
    return false;
  }
  return std::none_of(name.begin(), name.end(),
                      [](QChar c) { return c.category() == QChar::Other_Control; });
}

QString generatedInstallerName(const QString& version) {
  // One "-" per user-perceived character, so "é" written as "e" and a combining accent, or an
  // emoji, becomes a single "-".
  QString safe;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, version);
  for (qsizetype start = 0; start < version.size();) {
    qsizetype end = finder.toNextBoundary();
    // toNextBoundary gives -1 when it finds no further boundary; taking the rest of the text keeps
    // `start` moving forward, so the loop ends.
    if (end <= start) end = version.size();
    const QStringView character = QStringView(version).sliced(start, end - start);
    const QChar c = character.front();
    const bool kept =
        character.size() == 1 && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                                  (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-');
    safe += kept ? c : QChar(u'-');
    start = end;
  }
  if (safe.isEmpty()) safe = QStringLiteral("latest");
  return QStringLiteral("Codex-Desktop-") + safe + QStringLiteral(".dmg");
}

std::optional<QString> installerNameFromURL(const QUrl& url) {
  const QString sent = decodedLastPathComponent(url);
  if (!isPlainFileName(sent)) return std::nullopt;
  QString name = shownText(sent);
  // Checked again because taking characters out can form a refused name: a zero-width character
  // between two dots hides ".." until shownText removes it.
  if (!isPlainFileName(name)) return std::nullopt;
  return name;
}

QString installerFileName(const QUrl& url, const QString& version) {
  if (const auto name = installerNameFromURL(url);
      name && name->endsWith(QStringLiteral(".dmg"), Qt::CaseInsensitive)) {
    return *name;
  }
  return generatedInstallerName(version);
}

QString numberedInstallerName(const QString& name, int counter) {
  // "Codex.dmg" with counter 2 becomes "Codex-2.dmg", and so does "Codex.DMG".
  return name.left(std::max<qsizetype>(0, name.size() - 4)) + u'-' + QString::number(counter) +
         QStringLiteral(".dmg");
}

}  // namespace corvane::launcher
