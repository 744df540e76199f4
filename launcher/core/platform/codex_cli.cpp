/*
 * Locates an executable `codex`, reads its version and compares that with the oldest one
 * supported. searchCodexCli tries the command folders first and the platform package paths second;
 * it passes over programs that entryOthersCanChange reports and keeps the first of them for
 * codexCliMissingText to explain. The version comes from the package.json near the program, or
 * from running the program when that gives none. No result is kept between calls, so each search
 * reads the environment and the file system anew.
 */
#include "codex_cli.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "platform/writable_by_others.h"

namespace corvane::launcher {
namespace {

constexpr qint64 kNpmrcLimit = 64 * 1024;
constexpr qint64 kVersionOutputLimit = 4096;
constexpr qint64 kPackageJsonLimit = 256 * 1024;
// How far above the program its package's root may be ("bin/codex.js" is one folder down).
constexpr int kPackageDepth = 3;
// A published version: "0.177.3", "0.178.0-alpha.2".
constexpr auto kVersionPattern = R"(\d+(?:\.\d+)*(?:[-+][0-9A-Za-z.-]+)?)";

// The global prefix a user's npm installs into.
QString npmGlobalPrefix(const QProcessEnvironment& environment, const QString& home) {
  // The upper-case name wins when both are set. A value that is blank after trimming counts as
  // unset and falls through to ~/.npmrc.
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
      // The test above is only a quick filter; here the whole name before "=" must be "prefix".
      // "prefix = /opt/npm" is taken, "prefix-x=/opt/npm" is not.
      if (equals < 0 || trimmed.left(equals).trimmed() != "prefix") continue;
      QString prefix = QString::fromUtf8(trimmed.mid(equals + 1).trimmed());
      // sliced(1) drops the tilde and keeps the slash: "~/npm" with the home "/home/u" gives
      // "/home/u/npm".
      if (prefix.startsWith(QStringLiteral("~/"))) prefix = home + prefix.sliced(1);
      if (!prefix.isEmpty()) return prefix;
    }
  }
  return home + QStringLiteral("/.npm-global");
}

// The target triple of the platform package's program on this machine.
QString platformTriple() {
#if defined(__aarch64__)
  return QStringLiteral("aarch64-unknown-linux-musl");
#else
  return QStringLiteral("x86_64-unknown-linux-musl");
#endif
}

// Where a platform package installed alone keeps its program, per global prefix.
QStringList platformPackagePrograms(const QProcessEnvironment& environment) {
  const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
  QStringList programs;
  for (const QString& prefix :
       {npmGlobalPrefix(environment, home), QStringLiteral("/usr/local"), QStringLiteral("/usr")}) {
    const QString program = QDir::cleanPath(prefix) +
                            QStringLiteral("/lib/node_modules/@openai/codex/vendor/") +
                            platformTriple() + QStringLiteral("/bin/codex");
    // A relative prefix is dropped, as it would depend on the launcher's working folder. A user
    // prefix of /usr/local gives the same path as the fixed entry and is listed once.
    if (prefix.startsWith(u'/') && !programs.contains(program)) programs.append(program);
  }
  return programs;
}

// The numbers a version begins with: "0.177.3-linux-x64" gives 0, 177, 3.
QList<qulonglong> versionNumbers(const QString& version) {
  QList<qulonglong> numbers;
  static const QRegularExpression leading(QStringLiteral(R"(^\d+(?:\.\d+)*)"));
  const auto match = leading.match(version.trimmed());
  if (!match.hasMatch()) return numbers;
  for (const QString& piece : match.captured().split(u'.')) {
    bool ok = false;
    const qulonglong number = piece.toULongLong(&ok);
    // A piece too large for qulonglong becomes 0 instead of being dropped, so the numbers after it
    // keep their places.
    numbers.append(ok ? number : 0);
  }
  return numbers;
}

}  // namespace

bool codexCliVersionSupported(const QString& version) {
  QList<qulonglong> found = versionNumbers(version);
  if (found.isEmpty()) return true;
  QList<qulonglong> oldest = versionNumbers(kOldestSupportedCodexCli);
  // Lists compare number by number, and a shorter one that is otherwise equal counts as smaller.
  // Without the zeros "0.140" would rank below 0.140.0; with them both are 0, 140, 0. Suffixes
  // play no part: "0.140.0-alpha.2" also gives 0, 140, 0 and is supported.
  while (found.size() < oldest.size())
    found.append(0);
  while (oldest.size() < found.size())
    oldest.append(0);
  return found >= oldest;
}

QString codexCliTooOldText(const QString& version) {
  return QStringLiteral("Codex CLI %1 过旧，请先升级：").arg(version) + kCodexCliInstallCommand;
}

QStringList codexCliSearchFolders(const QProcessEnvironment& environment) {
  const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
  QStringList folders = environment.value(QStringLiteral("PATH")).split(u':');
  folders << home + QStringLiteral("/.local/bin")
          << npmGlobalPrefix(environment, home) + QStringLiteral("/bin")
          << QStringLiteral("/usr/local/bin");
  QStringList kept;
  for (const QString& folder : folders) {
    const QString clean = QDir::cleanPath(folder);
    // The entry is tested as given, so an empty piece of PATH, which a shell takes as the current
    // folder, is dropped. Duplicates are found on the cleaned path: "/usr/bin/" and "/usr/bin" are
    // one folder.
    if (folder.startsWith(u'/') && !kept.contains(clean)) kept.append(clean);
  }
  return kept;
}

CodexCliSearch searchCodexCli(const QProcessEnvironment& environment) {
  CodexCliSearch search;
  for (const QString& folder : codexCliSearchFolders(environment)) {
    const QFileInfo candidate(folder + QStringLiteral("/codex"));
    // Both tests follow links, so a link to the program counts, while a folder named "codex" or a
    // broken link is passed over.
    if (!candidate.isFile() || !candidate.isExecutable()) continue;
    const QString path = candidate.absoluteFilePath();
    if (const auto changeable = entryOthersCanChange(path, ::geteuid())) {
      // Only the first refusal is kept and the search goes on, so a result can hold a program and
      // a refusal together.
      if (!search.refused) search.refused = std::pair(path, *changeable);
      continue;
    }
    search.program = path;
    return search;
  }
  // Reached only when no command folder gave a usable program. A refusal noted above is kept ahead
  // of any noted here.
  for (const QString& path : platformPackagePrograms(environment)) {
    const QFileInfo candidate(path);
    if (!candidate.isFile() || !candidate.isExecutable()) continue;
    if (const auto changeable = entryOthersCanChange(path, ::geteuid())) {
      if (!search.refused) search.refused = std::pair(path, *changeable);
      continue;
    }
    search.program = path;
    return search;
  }
  return search;
}

std::optional<QString> findCodexCli(const QProcessEnvironment& environment) {
  return searchCodexCli(environment).program;
}

QString codexCliMissingText(const CodexCliSearch& search) {
  if (!search.refused)
    return QStringLiteral("未找到 Codex CLI，请先安装：") + kCodexCliInstallCommand;
  const auto& [program, changeable] = *search.refused;
  return QStringLiteral("未使用 %1：其他用户可以修改 %2。请把 Codex CLI 安装在只有你能修改的位置：")
             .arg(program, changeable) +
         kCodexCliInstallCommand;
}

std::optional<QString> versionFromOutput(QByteArrayView output) {
  // The anchors make the pattern cover the whole trimmed output: "codex-cli 0.177.3" captures
  // "0.177.3", while a notice printed on a line before it gives none.
  static const QRegularExpression pattern(
      QStringLiteral(R"(^codex(?:-cli)? v?(%1)\s*$)").arg(QLatin1StringView(kVersionPattern)));
  const auto match = pattern.match(QString::fromUtf8(output).trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

std::optional<QString> codexPackageVersion(const QString& program) {
  static const QRegularExpression version(
      QStringLiteral("^%1$").arg(QLatin1StringView(kVersionPattern)));
  // Links are resolved first, because npm puts a link in its bin folder. From
  // ".../@openai/codex/bin/codex.js" the loop looks in "bin" and then in "codex", where the
  // package.json is.
  QDir folder = QFileInfo(QFileInfo(program).canonicalFilePath()).absoluteDir();
  for (int depth = 0; depth < kPackageDepth; ++depth) {
    QFile file(folder.filePath(QStringLiteral("package.json")));
    if (file.open(QIODevice::ReadOnly)) {
      const QJsonObject package = QJsonDocument::fromJson(file.read(kPackageJsonLimit)).object();
      // The nearest package.json decides. One that belongs to another package ends the search
      // instead of sending it further up.
      if (package.value(u"name").toString() != u"@openai/codex") return std::nullopt;
      const QString found = package.value(u"version").toString();
      if (!version.match(found).hasMatch()) return std::nullopt;
      return found;
    }
    if (!folder.cdUp()) break;
  }
  return std::nullopt;
}

std::optional<QString> installedCodexCliVersion(const QString& program,
                                                std::chrono::milliseconds limit) {
  // Reading the file starts no process, so `limit` matters only for the fallback below.
  if (auto version = codexPackageVersion(program)) return version;
  return codexCliVersion(program, limit);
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
  // A version printed by a run that crashed or failed is not used. The exit status is tested first
  // because the code means nothing after a crash.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return versionFromOutput(process.read(kVersionOutputLimit));
}

}  // namespace corvane::launcher
