#include "codex_cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace corvane::launcher {
namespace {

constexpr qint64 kNpmrcLimit = 64 * 1024;
constexpr qint64 kVersionOutputLimit = 4096;

// The global prefix a user's npm installs into.
QString npmGlobalPrefix(const QProcessEnvironment& environment, const QString& home) {
  for (const QString& name :
       {QStringLiteral("NPM_CONFIG_PREFIX"), QStringLiteral("npm_config_prefix")}) {
    const QString prefix = environment.value(name).trimmed();
    if (!prefix.isEmpty()) return prefix;
  }
  QFile npmrc(home + QStringLiteral("/.npmrc"));
  if (npmrc.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : npmrc.read(kNpmrcLimit).split('\n')) {
      const QByteArray trimmed = line.trimmed();
      if (!trimmed.startsWith("prefix")) continue;
      const qsizetype equals = trimmed.indexOf('=');
      if (equals < 0 || trimmed.left(equals).trimmed() != "prefix") continue;
      QString prefix = QString::fromUtf8(trimmed.mid(equals + 1).trimmed());
      if (prefix.startsWith(QStringLiteral("~/"))) prefix = home + prefix.sliced(1);
      if (!prefix.isEmpty()) return prefix;
    }
  }
  return home + QStringLiteral("/.npm-global");
}

}  // namespace

QStringList codexCliSearchFolders(const QProcessEnvironment& environment) {
  const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
  QStringList folders = environment.value(QStringLiteral("PATH")).split(u':');
  folders << home + QStringLiteral("/.local/bin")
          << npmGlobalPrefix(environment, home) + QStringLiteral("/bin")
          << QStringLiteral("/usr/local/bin");
  QStringList kept;
  for (const QString& folder : folders) {
    const QString clean = QDir::cleanPath(folder);
    if (folder.startsWith(u'/') && !kept.contains(clean)) kept.append(clean);
  }
  return kept;
}

std::optional<QString> findCodexCli(const QProcessEnvironment& environment) {
  for (const QString& folder : codexCliSearchFolders(environment)) {
    const QFileInfo candidate(folder + QStringLiteral("/codex"));
    if (candidate.isFile() && candidate.isExecutable()) return candidate.absoluteFilePath();
  }
  return std::nullopt;
}

std::optional<QString> versionFromOutput(QByteArrayView output) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^codex(?:-cli)? v?(\d+(?:\.\d+)*(?:[-+][0-9A-Za-z.-]+)?)\s*$)"));
  const auto match = pattern.match(QString::fromUtf8(output).trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

std::optional<QString> codexCliVersion(const QString& program, std::chrono::milliseconds limit) {
  QProcess process;
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program, {QStringLiteral("--version")}, QIODevice::ReadOnly);
  if (!process.waitForStarted()) return std::nullopt;
  if (!process.waitForFinished(static_cast<int>(limit.count()))) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return versionFromOutput(process.read(kVersionOutputLimit));
}

}  // namespace corvane::launcher
