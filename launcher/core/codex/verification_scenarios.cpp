// Scripted end-to-end runs of verification builds, and their one-line result file.
#include <QSaveFile>

#include "codex/codex_switch.h"
#include "service/model_catalog.h"

namespace corvane::launcher {

void CodexSwitch::runIsolatedVerificationScenarioIfNeeded() {
  const QString& scenario = settings_.verificationScenario;
  // The flag allows one start per CodexSwitch. It is set only once the scenario name is
  // recognised, and before the switch begins, so a second call during the run returns here.
  if (!settings_.isIsolatedVerification || verificationScenarioStarted_) return;
  const bool configures = scenario == QStringLiteral("rollback-missing-desktop") ||
                          scenario == QStringLiteral("configure-launch-success");
  if (!configures && scenario != QStringLiteral("switch-native")) return;
  verificationScenarioStarted_ = true;
  if (!configures) {
    recordVerificationScenario(QStringLiteral("scenario_started"));
    switchToNativeCodex();
    return;
  }
  ModelItem model;
  model.id = QStringLiteral("gpt-5.6-terra");
  model.name = QStringLiteral("GPT-5.6 Terra");
  model.official_multiplier = 1;
  model.input_cny_per_million = 0;
  model.output_cny_per_million = 0;
  catalog_.setModels({model});
  catalog_.setSelectedModel(model.id);
  // Written before the configuration is applied, so that a record made during the switch replaces
  // this one and not the other way round.
  recordVerificationScenario(QStringLiteral("scenario_started"));
  applyCorvaneConfiguration(settings_.verificationPlaceholderKey, true);
}

void CodexSwitch::recordVerificationScenario(const QString& record) {
  if (!settings_.isIsolatedVerification || settings_.verificationScenario.isEmpty()) return;
  // QSaveFile replaces the file only at commit, so a reader finds a whole record, old or new.
  // Records are not appended: the file holds the latest one.
  QSaveFile file(settings_.codexHomeURL() + QStringLiteral("/corvane-verification-result.txt"));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write((record + QLatin1Char('\n')).toUtf8());
  (void)file.commit();
}

}  // namespace corvane::launcher
