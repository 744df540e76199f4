// The configuration write, its rollback and clean-up, and conversation adoption, with the real
// corvane-helper on real Codex homes.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "codex/adoption.h"
#include "codex/codex_login.h"
#include "codex/config_transaction.h"
#include "codex/file_backup.h"
#include "codex_home.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kFixtures = kProjectFixtures;
const QString kHelper = kRealHelper;

// A Codex home as Codex leaves it: config, models cache, optionally a catalog.
struct Home {
  TestDir dir;
  QString path = dir.filePath(QStringLiteral("codex"));

  explicit Home(bool withCatalog) {
    writeBytes(path + QStringLiteral("/config.toml"),
               readBytes(kFixtures + QStringLiteral("/configs/everyday.toml")));
    writeBytes(path + QStringLiteral("/models_cache.json"),
               readBytes(kFixtures + QStringLiteral("/codex/models_cache.json")));
    if (withCatalog) {
      writeBytes(path + QStringLiteral("/corvane-model-catalog.json"),
                 QByteArrayLiteral("{\"models\":[]}\n"));
    }
  }

  [[nodiscard]] ConfigWriteInputs inputs(const QString& helper = kHelper) const {
    return {helper,
            path,
            newTransactionID(),
            {QStringLiteral("gpt-5.6-terra")},
            QStringLiteral("http://127.0.0.1:9/v1"),
            QStringLiteral("gpt-5.6-terra"),
            QStringLiteral("sk-transaction-key")};
  }
};

}  // namespace

class ConfigTransactionTest : public QObject {
  Q_OBJECT

 private slots:
  // The write takes both backups, puts the catalog in place and configures; clean-up leaves no
  // file of the transaction behind.
  void writeAndCleanUp() {
    Home home(true);
    const QByteArray before = readBytes(home.path + QStringLiteral("/config.toml"));
    const ConfigWriteInputs inputs = home.inputs();
    const auto written = writeCodexConfig(inputs);
    QVERIFY2(written.has_value(), qPrintable(written ? QString() : written.error().text()));
    QVERIFY(configSelectsGateway(readCodexConfigText(home.path)));
    QCOMPARE(readBytes(*written->configBackupPath), before);
    QCOMPARE(readBytes(*written->catalogBackupPath), QByteArrayLiteral("{\"models\":[]}\n"));
    QVERIFY(readBytes(written->catalogPath).contains("gpt-5.6-terra"));
    // The key is in the configuration, never in a file name or elsewhere than config/.env.
    QVERIFY(filesBelow(home.path).filter(inputs.id).size() == 2);
    cleanupSuccessfulTransaction(*written);
    QCOMPARE(filesBelow(home.path).filter(inputs.id), QStringList());
    QCOMPARE(filesBelow(home.path).filter(QStringLiteral("pending")), QStringList());
  }

  void freshMachineWithoutAHome() {
    TestDir dir;
    ConfigWriteInputs inputs = Home(false).inputs();
    inputs.home = dir.filePath(QStringLiteral("new/codex"));
    const auto written = writeCodexConfig(inputs);
    QVERIFY2(written.has_value(), qPrintable(written ? QString() : written.error().text()));
    QVERIFY(QFileInfo(inputs.home).isDir());
    QVERIFY(!written->configBackupPath && !written->catalogBackupPath);
    QVERIFY(!written->catalogExisted);
    // A later rollback runs without --backup and removes the new configuration.
    QCOMPARE(rollbackConfigFiles(kHelper, *written), std::nullopt);
    QVERIFY(!QFileInfo::exists(inputs.home + QStringLiteral("/config.toml")));
    QVERIFY(!QFileInfo::exists(inputs.home + QStringLiteral("/corvane-model-catalog.json")));
  }

  // A failed catalog run restores the catalog from its backup and removes the pending file.
  void catalogFailureRestoresTheCatalog() {
    Home home(true);
    TestDir scripts;
    writeBytes(home.path + QStringLiteral("/corvane-model-catalog.json"), "{\"models\":[1]}\n");
    const QByteArray config = readBytes(home.path + QStringLiteral("/config.toml"));
    const auto written =
        writeCodexConfig(home.inputs(failingHelper(scripts, {QStringLiteral("model-catalog")})));
    QVERIFY(!written);
    QCOMPARE(written.error().text(),
             QStringLiteral("写入配置失败，已恢复原配置：Error: model-catalog refused"));
    QCOMPARE(readBytes(home.path + QStringLiteral("/corvane-model-catalog.json")),
             QByteArrayLiteral("{\"models\":[1]}\n"));
    QCOMPARE(readBytes(home.path + QStringLiteral("/config.toml")), config);
    QCOMPARE(filesBelow(home.path).filter(QStringLiteral("pending")), QStringList());
  }

  // A failed configure rolls the configuration back; a catalog that did not exist before is set
  // aside as a failed one.
  void configureFailureRollsBack() {
    Home home(false);
    TestDir scripts;
    const QByteArray config = readBytes(home.path + QStringLiteral("/config.toml"));
    const auto written =
        writeCodexConfig(home.inputs(failingHelper(scripts, {QStringLiteral("configure")})));
    QVERIFY(!written);
    QCOMPARE(written.error().text(),
             QStringLiteral("写入配置失败，已恢复原配置：Error: configure refused"));
    QCOMPARE(readBytes(home.path + QStringLiteral("/config.toml")), config);
    QVERIFY(!QFileInfo::exists(home.path + QStringLiteral("/corvane-model-catalog.json")));
    const QStringList failed = filesBelow(home.path).filter(
        QRegularExpression(QStringLiteral("^corvane-model-catalog\\.failed-[0-9]+\\.json$")));
    QCOMPARE(failed.size(), 1);
  }

  void recoveryFailureIsReported() {
    Home home(true);
    TestDir scripts;
    const auto written = writeCodexConfig(home.inputs(
        failingHelper(scripts, {QStringLiteral("configure"), QStringLiteral("rollback-config")})));
    QVERIFY(!written);
    QCOMPARE(written.error().text(),
             QStringLiteral("写入配置失败且自动恢复失败：Error: rollback-config refused"));
  }

  // A copy set aside loses only the key lines of the helper's provider blocks; every byte of the
  // user's own text stays, however much of it equals the key (here "1").
  void redactionTakesOutOnlyOurKeyLines() {
    TestDir dir;
    const QString path = dir.filePath(QStringLiteral("config.toml.corvane-failed-1"));
    const QByteArray user = QByteArrayLiteral(
        "model_context_window = 128000\r\n# experimental_bearer_token = \"1\" is mine\n"
        "[t]\nexperimental_bearer_token = \"1\"\n");
    writeBytes(path, user + QByteArrayLiteral("# >>> corvane provider managed start\n"
                                              "[model_providers.corvane]\nbase_url = \"u1\"\n"
                                              "  experimental_bearer_token = \"1\"\n"
                                              "# <<< corvane provider managed end\n"));
    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QCOMPARE(redactFile(path), std::nullopt);
    QCOMPARE(readBytes(path), user + QByteArrayLiteral("# >>> corvane provider managed start\n"
                                                       "[model_providers.corvane]\n"
                                                       "base_url = \"u1\"\n"
                                                       "# <<< corvane provider managed end\n"));
    QCOMPARE(QFile::permissions(path) & QFileDevice::Permissions(0x7077),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    writeBytes(path, user);
    QCOMPARE(redactFile(path), std::nullopt);
    QCOMPARE(readBytes(path), user);
  }

  // What a failed verify or launch does after a successful write: everything back as before.
  void rollbackAfterASuccessfulWrite() {
    Home home(true);
    const QByteArray config = readBytes(home.path + QStringLiteral("/config.toml"));
    const auto written = writeCodexConfig(home.inputs());
    QVERIFY(written.has_value());
    QCOMPARE(rollbackConfigFiles(kHelper, *written), std::nullopt);
    QCOMPARE(readBytes(home.path + QStringLiteral("/config.toml")), config);
    QCOMPARE(readBytes(home.path + QStringLiteral("/corvane-model-catalog.json")),
             QByteArrayLiteral("{\"models\":[]}\n"));
    QVERIFY(!configSelectsGateway(readCodexConfigText(home.path)));
  }

  // Adoption moves the rows and the session files into the gateway's bucket; undoing it puts
  // them back, and a missing manifest is reported as left over.
  void adoptionAndItsUndo() {
    Home home(false);
    const QString session = home.path + QStringLiteral("/sessions/2026/12/15/rollout-openai.jsonl");
    writeBytes(session, readBytes(kFixtures + QStringLiteral("/codex/session_exec_openai.jsonl")));
    const QString database = home.path + QStringLiteral("/state_5.sqlite");
    QVERIFY(runSql(database,
                   "PRAGMA journal_mode=WAL;\n" +
                       readBytes(kFixtures + QStringLiteral("/codex/threads_schema.sql")) +
                       "\nINSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
                       "model_provider, cwd, title, sandbox_policy, approval_mode, model) VALUES "
                       "('01a277ee-2d8f-7492-9a45-7fb12575e179', '" +
                       session.toUtf8() +
                       "', 1, 1, 'exec', 'openai', '/w', 't', 'p', 'a', 'gpt-6.3-astra');\n"));

    const AdoptionOutcome outcome = adoptExistingConversations({kHelper,
                                                                home.path,
                                                                {QStringLiteral("gpt-5.6-terra")},
                                                                QStringLiteral("gpt-5.6-terra"),
                                                                true});
    QVERIFY(outcome.manifest.has_value());
    QCOMPARE(outcome.status, std::optional<QString>(QStringLiteral("已接入 1 个历史对话")));
    QCOMPARE(providerOfRow(database), QStringLiteral("corvane"));
    QVERIFY(readBytes(session).split('\n').first().contains("\"model_provider\":\"corvane\""));

    const QString gone = home.dir.filePath(QStringLiteral("deleted/manifest.json"));
    const UndoneAdoptions undone = undoAdoptions(kHelper, home.path, {*outcome.manifest, gone});
    QCOMPARE(undone.left, QStringList{gone});
    QVERIFY(!undone.failure);
    QCOMPARE(providerOfRow(database), QStringLiteral("openai"));
    QVERIFY(readBytes(session).split('\n').first().contains("\"model_provider\":\"openai\""));

    // Nothing to adopt: no other provider and no usable model, so no migration runs.
    const AdoptionOutcome nothing =
        adoptExistingConversations({kHelper,
                                    home.dir.filePath(QStringLiteral("empty")),
                                    {},
                                    QStringLiteral("gpt-5.6-sol"),
                                    true});
    QVERIFY(!nothing.manifest && !nothing.status);
  }
};

QTEST_GUILESS_MAIN(ConfigTransactionTest)
#include "config_transaction_test.moc"
