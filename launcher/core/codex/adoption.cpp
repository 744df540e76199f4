#include "adoption.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "codex/helper_commands.h"
#include "codex/helper_runner.h"

namespace corvane::launcher {
namespace {

std::optional<QJsonObject> reportObject(const QString& output) {
  const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8());
  if (!document.isObject()) return std::nullopt;
  return document.object();
}

qint64 countOf(const QJsonObject& report, const QString& name) {
  const QJsonValue value = report.value(name);
  return value.isDouble() ? static_cast<qint64>(value.toDouble()) : 0;
}

}  // namespace

AdoptionOutcome adoptExistingConversations(const AdoptionInputs& in) {
  const auto inspected = runCorvaneHelper(in.helperPath, helper_commands::inspect(in.home));
  if (!inspected) return {};
  const auto inspection = reportObject(*inspected);
  if (!inspection) return {};

  QStringList sources;
  const QJsonValue counts = inspection->value(QStringLiteral("state_provider_counts"));
  for (const QJsonValue& entry : counts.isArray() ? counts.toArray() : QJsonArray()) {
    const QJsonValue provider = entry.toObject().value(QStringLiteral("provider"));
    if (!provider.isString()) continue;
    const QString name = provider.toString();
    if (!name.isEmpty() && name != helper_commands::kTarget) sources.append(name);
  }
  if (sources.isEmpty() && in.usableModels.isEmpty()) return {};

  const auto migrated =
      runCorvaneHelper(in.helperPath, helper_commands::migrate(in.home, !in.withSessions, sources,
                                                               in.usableModels, in.defaultModel));
  if (!migrated) {
    return {std::nullopt, migrated.error().wrapped(QStringLiteral("历史对话未能切换线路")).text(),
            migrated.error()};
  }
  const auto report = reportObject(*migrated);
  if (!report) return {};
  const QJsonValue manifest = report->value(QStringLiteral("manifest"));
  if (!manifest.isString()) return {};

  AdoptionOutcome outcome;
  outcome.manifest = manifest.toString();
  const qint64 changed = std::max(countOf(*report, QStringLiteral("state_rows_changed")),
                                  countOf(*report, QStringLiteral("state_models_changed")));
  if (changed > 0) {
    outcome.status = QStringLiteral("已接入 %1 个历史对话").arg(changed);
  }
  return outcome;
}

QStringList undoAdoptions(const QString& helperPath, const QString& home,
                          const QStringList& manifestsNewestFirst) {
  QStringList missing;
  for (const QString& manifest : manifestsNewestFirst) {
    if (!QFileInfo::exists(manifest)) {
      missing.append(manifest);
      continue;
    }
    (void)runCorvaneHelper(helperPath, helper_commands::restore(home, manifest));
  }
  return missing;
}

}  // namespace corvane::launcher
