/*
 * Runs the helper's migrate command, turns its JSON report into an outcome for the caller, and
 * reverses earlier runs through their manifests. Nothing is remembered here between calls: the
 * folders below the backup root are the only record. That is why adoptExistingConversations lists
 * them before the helper starts and again when it fails, and takes the difference as what this run
 * left behind. A manifest handed out there is what undoAdoptions later expects back.
 */
#include "adoption.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "codex/helper_commands.h"
#include "codex/helper_runner.h"

namespace corvane::launcher {
namespace {

std::optional<QJsonObject> reportObject(const QString& output) {
  const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8());
  if (!document.isObject()) return std::nullopt;
  return document.object();
}

// A missing or non-numeric field counts as 0, so a report without it simply shows no change.
qint64 countOf(const QJsonObject& report, const QString& name) {
  const QJsonValue value = report.value(name);
  return value.isDouble() ? static_cast<qint64>(value.toDouble()) : 0;
}

// The manifests of the runs kept below the backup root. A failed run that took back what it
// changed removes its folder; one that could not (or was stopped) leaves its manifest on record.
QSet<QString> manifestsOnRecord(const QString& home) {
  const QString root = helper_commands::migrationBackupRoot(home);
  QSet<QString> found;
  for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString manifest = root + u'/' + name + QStringLiteral("/manifest.json");
    if (QFileInfo::exists(manifest)) found.insert(manifest);
  }
  return found;
}

}  // namespace

AdoptionOutcome adoptExistingConversations(const AdoptionInputs& in) {
  const QSet<QString> earlier = manifestsOnRecord(in.home);
  const auto migrated = runCorvaneHelper(
      in.helperPath, helper_commands::migrateAllSources(in.home, !in.withSessions, in.usableModels,
                                                        in.defaultModel));
  if (!migrated) {
    // `status` gets the wrapped text, the outer message followed by the helper's own, while
    // `failure` keeps the unwrapped error so that a caller can add its own reason without
    // repeating this one.
    AdoptionOutcome failed{std::nullopt,
                           migrated.error().wrapped(QStringLiteral("历史对话未能切换线路")).text(),
                           migrated.error()};
    // With A and B on record before the run and A, B and C after it, only C is left. QSet has no
    // order, hence the sort before the last is taken.
    QStringList left = (manifestsOnRecord(in.home) - earlier).values();
    left.sort();  // the folders are named by their time: the newest last
    if (!left.isEmpty()) failed.manifest = left.last();
    return failed;
  }
  const auto report = reportObject(*migrated);
  if (!report) return {};
  // The conversations could not be examined: nothing was moved, and the switch goes on.
  if (const QJsonValue why = report->value(QStringLiteral("not_examined")); why.isString()) {
    AdoptionOutcome outcome;
    // Built as an error only to get the same "outer：cause" text as a real helper failure; its
    // domain and code go no further.
    outcome.notMoved = LauncherError{QStringLiteral("Corvane.Helper"), -1,
                                     QStringLiteral("Error: ") + why.toString()}
                           .wrapped(QStringLiteral("历史对话未迁入 Corvane 线路，无法检查现有对话"))
                           .text();
    return outcome;
  }
  const QJsonValue manifest = report->value(QStringLiteral("manifest"));
  if (!manifest.isString()) return {};

  AdoptionOutcome outcome;
  outcome.manifest = manifest.toString();
  // The larger count, not the sum: 12 rows and 5 models are shown as 12 conversations, not 17.
  const qint64 changed = std::max(countOf(*report, QStringLiteral("state_rows_changed")),
                                  countOf(*report, QStringLiteral("state_models_changed")));
  if (changed > 0) {
    outcome.status = QStringLiteral("已接入 %1 个历史对话").arg(changed);
  }
  return outcome;
}

QString withoutRestoreAdvice(const QString& migrateFailure) {
  // Inverted greediness makes each `.*` stop at the earliest match, so text after the advice
  // survives. The full-width parentheses are literal characters, not a group. A message without
  // the sentence comes back unchanged.
  static const QRegularExpression advice(
      QStringLiteral(
          "，且未能撤销已做的改动（.*）。改动记录在 .*，可运行 corvane-helper restore .* 撤销"),
      QRegularExpression::InvertedGreedinessOption);
  return QString(migrateFailure).remove(advice);
}

UndoneAdoptions undoAdoptions(const QString& helperPath, const QString& home,
                              const QStringList& manifestsNewestFirst) {
  UndoneAdoptions undone;
  for (qsizetype at = 0; at < manifestsNewestFirst.size(); ++at) {
    const QString& manifest = manifestsNewestFirst[at];
    if (!QFileInfo::exists(manifest)) {
      undone.left.append(manifest);
      continue;
    }
    auto restored = runCorvaneHelper(helperPath, helper_commands::restore(home, manifest));
    if (!restored) {
      undone.failure = std::move(restored.error());
      // The failed manifest and all after it, still newest first: for C, B, A with C restored and
      // B failing, B and A are left.
      undone.left.append(manifestsNewestFirst.mid(at));
      return undone;
    }
  }
  return undone;
}

}  // namespace corvane::launcher
