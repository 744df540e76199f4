/*
 * Finds a Codex program and judges whether it can read a configuration by running `codex debug
 * models` on it. usersCodexRefusal starts the program and passes its exit code and both output
 * streams to modelListingProblem, which compares the slugs printed with the ids expected. slugsOf
 * reads that output as well as a catalog file, so a list from catalogModelIDs can be compared
 * directly with what Codex prints. The functions share no state between calls.
 */
#include "users_codex.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "platform/codex_cli.h"

namespace corvane::launcher {
namespace {

// The user's Codex cannot work with the configuration, or could not be asked.
LauncherError refused(const QString& why) {
  return LauncherError{QStringLiteral("Corvane.ModeSwitch"), 2, why};
}

constexpr qint64 kCatalogLimit = 64 * 1024 * 1024;
constexpr qsizetype kReasonLimit = 400;

QString shortened(QString text) {
  text = text.trimmed();
  if (text.size() > kReasonLimit) text = text.left(kReasonLimit) + QStringLiteral("…");
  return text;
}

QStringList slugsOf(const QJsonDocument& document) {
  QStringList slugs;
  // A missing "models" or one that is no array gives an empty list. An entry without a slug adds
  // an empty string instead of being left out, so it still counts when the lists are compared.
  for (const QJsonValue& model : document.object().value(u"models").toArray())
    slugs.append(model.toObject().value(u"slug").toString());
  return slugs;
}

}  // namespace

std::optional<UsersCodex> findUsersCodex(const QProcessEnvironment& environment) {
  const auto program = findCodexCli(environment);
  if (!program) return std::nullopt;
  return UsersCodex{*program, installedCodexCliVersion(*program)};
}

std::optional<UsersCodex> desktopsCodex(const QStringList& candidates) {
  for (const QString& bundle : candidates) {
    // The first bundle that exists decides. When its program is missing or not executable the
    // answer is none, and later candidates are not tried.
    if (!QFileInfo::exists(bundle)) continue;
    const QFileInfo program(bundle + QStringLiteral("/Contents/Resources/codex"));
    if (!program.isFile() || !program.isExecutable()) return std::nullopt;
    return UsersCodex{program.absoluteFilePath(),
                      installedCodexCliVersion(program.absoluteFilePath())};
  }
  return std::nullopt;
}

std::optional<LauncherError> modelListingProblem(int exitCode, QByteArrayView output,
                                                 QByteArrayView errors,
                                                 const QStringList& modelIDs) {
  // The exit code comes first, so what a failed run printed is never parsed as a list. The -1 that
  // usersCodexRefusal passes for a crash ends here too.
  if (exitCode != 0) {
    // Codex says what it could not read on a line of its own.
    for (const QByteArray& line : errors.toByteArray().split('\n')) {
      if (line.startsWith("Error: ")) return refused(shortened(QString::fromUtf8(line)));
    }
    const QString said = shortened(QString::fromUtf8(errors));
    return refused(said.isEmpty() ? QStringLiteral("codex debug models 退出码 %1").arg(exitCode)
                                  : said);
  }
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(output.toByteArray(), &parsed);
  if (parsed.error != QJsonParseError::NoError || !document.isObject())
    return refused(QStringLiteral("codex debug models 的输出不是模型列表"));
  const QStringList listed = slugsOf(document);
  // Order and duplicates count: a listing of "b, a" does not match the ids "a, b".
  if (listed != modelIDs) {
    return refused(
        QStringLiteral("Codex 列出的模型（%1）与线路的模型（%2）不符")
            .arg(listed.join(QStringLiteral(", ")), modelIDs.join(QStringLiteral(", "))));
  }
  return std::nullopt;
}

std::optional<LauncherError> usersCodexRefusal(const UsersCodex& codex, const QString& home,
                                               const QStringList& modelIDs,
                                               const QProcessEnvironment& environment,
                                               std::chrono::milliseconds limit) {
  QProcessEnvironment run = environment;
  run.insert(QStringLiteral("CODEX_HOME"), home);
  // Listing models needs no key: the gateway's stays out of this run.
  const QString key = run.value(QStringLiteral("CORVANE_API_KEY"));
  // The key was read before this removal because it is needed to recognise a copy under
  // OPENAI_API_KEY. A different key there stays in the run.
  run.remove(QStringLiteral("CORVANE_API_KEY"));
  if (!key.isEmpty() && run.value(QStringLiteral("OPENAI_API_KEY")) == key)
    run.remove(QStringLiteral("OPENAI_API_KEY"));
  QProcess process;
  process.setProcessEnvironment(run);
  // The null device gives end of file at once, so a program that reads its input cannot hang on
  // it.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(codex.program, {QStringLiteral("debug"), QStringLiteral("models")},
                QIODevice::ReadOnly);
  if (!process.waitForStarted())
    return refused(QStringLiteral("无法运行 %1：%2").arg(codex.program, process.errorString()));
  if (!process.waitForFinished(static_cast<int>(limit.count()))) {
    process.kill();
    process.waitForFinished();
    return refused(QStringLiteral("codex debug models 未在 %1 秒内结束")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  // An exit code means nothing after a crash. -1 makes such a run a refusal even if it had printed
  // a full list.
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return modelListingProblem(code, process.readAllStandardOutput(), process.readAllStandardError(),
                             modelIDs);
}

QStringList catalogModelIDs(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // A file that cannot be parsed gives a null document and so an empty list, which callers cannot
  // tell from a catalog without models.
  return slugsOf(QJsonDocument::fromJson(file.read(kCatalogLimit)));
}

QString usersCodexRefusedReason(const UsersCodex& codex) {
  return QStringLiteral("Codex CLI %1 未能读取新配置").arg(codex.version.value_or(codex.program));
}

}  // namespace corvane::launcher
