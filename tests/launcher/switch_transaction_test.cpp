// The switch onto the gateway line as one transaction, on a Codex home with a recorded
// conversation in a real state database: every failure point leaves the home as it was, with
// no file holding the key, and native Codex still lists the conversation; a busy switch ignores
// further presses; closing the window waits for the switch; a Codex that already runs on the
// line is left alone; the key follows the signed-in account.
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include "app/close_while_switching.h"
#include "codex/codex_login.h"
#include "codex_cli_processes.h"
#include "control_fixture.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

// Files a switch keeps beside the home by design (its backups, the set-aside configurations and
// catalogs, the helper's lock), and the state database, compared by its rows instead.
const QRegularExpression kSetAside(QStringLiteral(
    R"(corvane-backup|corvane-failed|corvane-bak|catalog\.failed-|^corvane-backups/|)"
    R"(^\.corvane-config\.lock$|^state_5\.sqlite)"));

const QByteArray kUserEnv = "HTTPS_PROXY=http://proxy.example:3128\n";
const QByteArray kManagedAuth = R"({"corvane_managed":true,"OPENAI_API_KEY":"sk-older-key"})";

// A home with the user's files the switch touches: config.toml (optional), .env, a gateway-mode
// auth.json and the recorded conversation filed by Codex itself.
void writeUserHome(const CodexHomeFiles& home, bool withConfig) {
  home.writeConfigAndCache();
  if (!withConfig) QFile::remove(home.config());
  writeBytes(home.path + QStringLiteral("/.env"), kUserEnv);
  QFile::setPermissions(home.path + QStringLiteral("/.env"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  writeBytes(home.path + QStringLiteral("/auth.json"), kManagedAuth);
  home.writeConversation(nativeCodexBinary());
}

// What `codex --version` of `program` prints.
QByteArray runCodexVersion(const QString& program) {
  QProcess process;
  process.start(program, {QStringLiteral("--version")});
  if (!process.waitForFinished(30000)) return {};
  return process.readAllStandardOutput();
}

// Signs in and switches onto the line with Codex Desktop started, as the first press does; the
// status line says why not.
[[nodiscard]] bool switchOntoTheLine(ControlFixture& fx) {
  if (!fx.signIn()) return false;
  fx.model->windowFirstShown();
  fx.model->codexSwitch().launchPreferredCodex();
  return fx.settle(120000) && fx.model->statusLine().text() == QStringLiteral("桌面端已启动") &&
         StandInFolder::waitForStart(fx.desktop);
}

}  // namespace

class SwitchTransactionTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
      QSKIP("sqlite3 is needed to build the state database");
    }
  }

  void everyFailurePointLeavesTheHomeAsItWas_data() {
    QTest::addColumn<QStringList>("failing");  // helper commands made to fail
    QTest::addColumn<bool>("desktopPresent");
    QTest::addColumn<bool>("desktopStaysRunning");  // a Codex that neither quits nor can be forced
    QTest::addColumn<bool>("withConfig");
    QTest::addColumn<QString>("status");            // the final status begins with this
    QTest::addColumn<QStringList>("stoppedAfter");  // helper commands killed after their work
    const QStringList none;
    QTest::newRow("quit refused") << none << true << true << true
                                  << QStringLiteral("Codex 或旧路由仍未退出，尚未修改配置") << none;
    QTest::newRow("catalog") << QStringList{QStringLiteral("model-catalog")} << true << false
                             << true << QStringLiteral("写入配置失败，已恢复原配置：") << none;
    QTest::newRow("configure") << QStringList{QStringLiteral("configure")} << true << false << true
                               << QStringLiteral("写入配置失败，已恢复原配置：") << none;
    QTest::newRow("adoption") << QStringList{QStringLiteral("migrate")} << true << false << true
                              << QStringLiteral("历史对话未能切换线路，已自动恢复原配置：") << none;
    // Stopped after its database commit: the run's manifest is on record, and restore takes the
    // conversations back.
    QTest::newRow("adoption stopped after its work")
        << none << true << false << true
        << QStringLiteral("历史对话未能切换线路，已自动恢复原配置：Corvane 切换组件执行失败")
        << QStringList{QStringLiteral("migrate")};
    QTest::newRow("verify") << QStringList{QStringLiteral("verify")} << true << false << true
                            << QStringLiteral("启动前配置校验未通过，已自动恢复原配置：") << none;
    QTest::newRow("verify, no configuration before")
        << QStringList{QStringLiteral("verify")} << true << false << false
        << QStringLiteral("启动前配置校验未通过，已自动恢复原配置：") << none;
    QTest::newRow("launch") << none << false << false << true
                            << QStringLiteral(
                                   "桌面端启动失败，已自动恢复原配置：未找到桌面端，请先下载安装")
                            << none;
  }

  void everyFailurePointLeavesTheHomeAsItWas() {
    QFETCH(QStringList, failing);
    QFETCH(bool, desktopPresent);
    QFETCH(bool, desktopStaysRunning);
    QFETCH(bool, withConfig);
    QFETCH(QString, status);
    QFETCH(QStringList, stoppedAfter);
    TestDir scripts;
    StandInOptions desktopOptions;
    desktopOptions.ignoresTerminate = desktopStaysRunning;
    ControlFixture fx(desktopPresent,
                      failing.isEmpty() && stoppedAfter.isEmpty()
                          ? kRealHelper
                          : failingHelper(scripts, failing, stoppedAfter),
                      desktopOptions);
    writeUserHome(fx.home, withConfig);
    if (desktopStaysRunning) {
      QVERIFY(fx.startDesktop());
      fx.platform.services.runningApplications =
          std::make_shared<ScopedRunningApplications>(fx.standIns.path(), false);
    }
    const HomeSnapshot before = homeSnapshot(fx.home.path, kSetAside);
    const QString rowsBefore = threadRows(fx.home.database());
    QVERIFY(rowsBefore.contains(kRecordedSessionID));

    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.model->codexSwitch().switchingCodexMode());
    QVERIFY(fx.settle(120000));
    QVERIFY2(fx.model->statusLine().text().startsWith(status),
             qPrintable(fx.model->statusLine().text()));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop));

    const QString key = fx.model->session().apiKey().value_or(QString());
    QVERIFY(!key.isEmpty());
    const QStringList changed = snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QCOMPARE(threadRows(fx.home.database()), rowsBefore);
    const QStringList holdingKey = filesHolding(fx.home.path, key);
    QVERIFY2(holdingKey.isEmpty(), qPrintable(holdingKey.join(u' ')));
    QVERIFY(sessionNamesProvider(fx.home.session(), QStringLiteral("openai")));
    if (desktopStaysRunning) fx.standIns.killAll();
    if (const auto view = codexView(fx.home.path)) {
      QVERIFY2(view->failure.isEmpty(), qPrintable(view->failure));
      QCOMPARE(view->provider, QStringLiteral("openai"));
      QVERIFY(view->resumes);
    }
  }

  // A backup that cannot be taken (auth.json a link to nothing, after .env was backed up) stops
  // the switch before anything changes, and the backup taken before it goes.
  void aBackupThatCannotBeTakenChangesNothing() {
    ControlFixture fx;
    writeUserHome(fx.home, true);
    const QString auth = fx.home.path + QStringLiteral("/auth.json");
    QVERIFY(QFile::remove(auth));
    QVERIFY(QFile::link(fx.home.path + QStringLiteral("/nowhere"), auth));
    const HomeSnapshot before = homeSnapshot(fx.home.path, kSetAside);
    const QStringList filesBefore = filesBelow(fx.home.path);

    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    QVERIFY2(fx.model->statusLine().text().startsWith(
                 QStringLiteral("写入配置失败，已恢复原配置：无法读取文件：") + auth),
             qPrintable(fx.model->statusLine().text()));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop));
    const QStringList changed = snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QCOMPARE(filesBelow(fx.home.path), filesBefore);
    QVERIFY(QFileInfo(auth).isSymLink());
  }

  // An adoption stopped after its work whose restore then fails too: the status says that the
  // conversations stay on the line and names the command that takes them back; the rest of the
  // home is as it was, and the manifest is remembered, so that the switch back finishes it.
  void anAdoptionTheRollbackCannotTakeBackIsNamedAndFinishedLater() {
    TestDir scripts;
    ControlFixture fx(
        true, failingHelper(scripts, {QStringLiteral("restore")}, {QStringLiteral("migrate")}));
    writeUserHome(fx.home, true);
    const HomeSnapshot before = homeSnapshot(fx.home.path, kSetAside);
    const QString rowsBefore = threadRows(fx.home.database());

    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    const QString manifest =
        fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneConversationManifest"))
            .toString();
    QVERIFY(manifest.startsWith(fx.home.path + QStringLiteral("/corvane-backups/")));
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("历史对话未能切换线路，自动恢复也失败：Error: restore refused。"
                            "历史对话仍留在 Corvane 线路下，可运行 corvane-helper restore "
                            "--codex-home %1 --manifest %2 撤销")
                 .arg(fx.home.path, manifest));
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Error);
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QCOMPARE(providerOfRow(fx.home.database()), QStringLiteral("corvane"));
    QStringList changed = snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
    QCOMPARE(changed, QStringList{QDir(fx.home.path).relativeFilePath(fx.home.session())});

    // The switch back (which takes the gateway's auth.json out, as it always does) brings the
    // conversation back.
    fx.model->codexSwitch().useHelper(kRealHelper);
    fx.model->codexSwitch().switchToNativeCodex();
    QVERIFY(fx.settle(120000));
    QVERIFY(
        !fx.platform.defaultsStore->values.contains(QStringLiteral("CorvaneConversationManifest")));
    changed = snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
    QVERIFY2(!changed.contains(QDir(fx.home.path).relativeFilePath(fx.home.session())) &&
                 !changed.contains(QStringLiteral("config.toml")),
             qPrintable(changed.join(u' ')));
    QCOMPARE(threadRows(fx.home.database()), rowsBefore);
  }

  // A migrate that reports its changes made but not taken back (its own undo failed) and names
  // the restore that takes them back: the rollback runs that restore itself, so the final status
  // says what is true, the cause without the helper's advice, and the home is as it was.
  void anAdoptionTheRollbackTakesBackEndsWithoutTheHelpersAdvice() {
    TestDir scripts;
    const QString helper = scripts.filePath(QStringLiteral("undo-failed-helper"));
    writeBytes(helper,
               "#!/bin/sh\n"
               "if [ \"$1\" = migrate ]; then\n"
               "  '" +
                   kRealHelper.toUtf8() +
                   "' \"$@\" >/dev/null 2>&1 || exit 3\n"
                   "  home=; previous=\n"
                   "  for argument in \"$@\"; do\n"
                   "    [ \"$previous\" = --codex-home ] && home=$argument; previous=$argument\n"
                   "  done\n"
                   "  manifest=$(ls -d \"$home\"/corvane-backups/*/manifest.json | sort | "
                   "tail -n 1)\n"
                   "  printf 'Error: 迁移失败，且未能撤销已做的改动（No space left on device "
                   "(os error 28)）。改动记录在 %s，可运行 corvane-helper restore --codex-home "
                   "%s --manifest %s 撤销\\n\\nCaused by:\\n    database or disk is full\\n' "
                   "\"$manifest\" \"$home\" \"$manifest\"\n"
                   "  exit 1\n"
                   "fi\n"
                   "exec '" +
                   kRealHelper.toUtf8() + "' \"$@\"\n");
    QFile::setPermissions(helper,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ControlFixture fx(true, helper);
    writeUserHome(fx.home, true);
    const HomeSnapshot before = homeSnapshot(fx.home.path, kSetAside);
    const QString rowsBefore = threadRows(fx.home.database());

    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    QCOMPARE(
        fx.model->statusLine().text(),
        QStringLiteral("历史对话未能切换线路，已自动恢复原配置：Error: 迁移失败\n\nCaused by:\n"
                       "    database or disk is full"));
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Error);
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    const QStringList changed = snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QCOMPARE(threadRows(fx.home.database()), rowsBefore);
    QVERIFY(
        !fx.platform.defaultsStore->values.contains(QStringLiteral("CorvaneConversationManifest")));
  }

  // Conversations that cannot be examined (a state database that is not one, a session file
  // whose header has no payload) stay where they are: the switch goes on, and its status says
  // that the history was not moved and why, naming the file.
  void historyThatCannotBeExaminedIsNotMovedAndTheStatusSaysWhy_data() {
    QTest::addColumn<QString>("odd");  // the file made odd, below the home
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("cause");  // the status names it after "无法检查现有对话："
    QTest::newRow("database") << QStringLiteral("state_5.sqlite") << QByteArray("not a database\n")
                              << QStringLiteral("Error: 状态数据库出错：%1");
    QTest::newRow("session file") << QStringLiteral("sessions/2026/12/15/odd.jsonl")
                                  << QByteArray("{\"type\":\"session_meta\"}\n")
                                  << QStringLiteral("Error: 处理会话文件失败：%1");
  }

  void historyThatCannotBeExaminedIsNotMovedAndTheStatusSaysWhy() {
    QFETCH(QString, odd);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, cause);
    ControlFixture fx;
    writeUserHome(fx.home, true);
    const QString oddFile = fx.home.path + u'/' + odd;
    QVERIFY(QDir().mkpath(QFileInfo(oddFile).absolutePath()));
    writeBytes(oddFile, bytes);
    const QByteArray session = readBytes(fx.home.session());
    const QByteArray database = readBytes(fx.home.database());

    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    const QString status = fx.model->statusLine().text();
    QVERIFY2(status.startsWith(QStringLiteral("桌面端已启动。历史对话未迁入 Corvane 线路，"
                                              "无法检查现有对话：") +
                               cause.arg(oddFile)),
             qPrintable(status));
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Warning);
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    QVERIFY(StandInFolder::waitForStart(fx.desktop));
    QCOMPARE(readBytes(oddFile), bytes);
    QCOMPARE(readBytes(fx.home.database()), database);
    QCOMPARE(readBytes(fx.home.session()), session);
    QVERIFY(!QFileInfo::exists(fx.home.path + QStringLiteral("/corvane-backups")) ||
            QDir(fx.home.path + QStringLiteral("/corvane-backups"))
                .isEmpty(QDir::Dirs | QDir::NoDotAndDotDot));
    QVERIFY(
        !fx.platform.defaultsStore->values.contains(QStringLiteral("CorvaneConversationManifest")));
  }

  // The way back, when restore fails: the native switch stops with the reason, nothing of the
  // home changes (still on the line, rows included), Codex is not started, and the manifest stays
  // remembered; the next try takes the conversations back and switches.
  void aFailedRestoreStopsTheSwitchBack() {
    TestDir scripts;
    ControlFixture fx;
    writeUserHome(fx.home, true);
    QVERIFY2(switchOntoTheLine(fx), qPrintable(fx.model->statusLine().text()));
    const QVariant manifest =
        fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneConversationManifest"));
    QVERIFY(manifest.isValid());
    fx.standIns.killAll();
    StandInFolder::forgetEnvironment(fx.desktop);
    const HomeSnapshot before = homeSnapshot(fx.home.path, kSetAside);
    const QString rowsBefore = threadRows(fx.home.database());

    fx.model->codexSwitch().useHelper(failingHelper(scripts, {QStringLiteral("restore")}));
    fx.model->codexSwitch().switchToNativeCodex();
    QVERIFY(fx.settle(120000));
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("历史对话未能还原，仍在 Corvane 线路下，未切回原生模式，可稍后重试："
                            "Error: restore refused"));
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Error);
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    const QStringList changed = snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QCOMPARE(threadRows(fx.home.database()), rowsBefore);
    QCOMPARE(fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneConversationManifest")),
             manifest);
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop));

    fx.model->codexSwitch().useHelper(kRealHelper);
    fx.model->codexSwitch().switchToNativeCodex();
    QVERIFY(fx.settle(120000));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QCOMPARE(providerOfRow(fx.home.database()), QStringLiteral("openai"));
    QVERIFY(sessionNamesProvider(fx.home.session(), QStringLiteral("openai")));
    QVERIFY(
        !fx.platform.defaultsStore->values.contains(QStringLiteral("CorvaneConversationManifest")));
  }

  // The way back's other failures, each after a switch onto the line that adopted the
  // conversation: a refused `native` leaves the configuration on the line with the conversation
  // taken back (restore ran before it); a desktop that has gone leaves Codex on its own login,
  // unstarted. Either way the status says which, and Codex is not started.
  void theSwitchBacksOtherFailuresLeaveTheHomeAsTheySay_data() {
    QTest::addColumn<QStringList>("failing");  // helper commands made to fail on the way back
    QTest::addColumn<bool>("desktopGone");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("native");  // the mode the switch ends in
    QTest::newRow("native refused")
        << QStringList{QStringLiteral("native")} << false
        << QStringLiteral("切换原生 Codex 失败：Error: native refused") << false;
    QTest::newRow("desktop gone") << QStringList() << true
                                  << QStringLiteral("未找到桌面端，请先下载安装") << true;
  }

  void theSwitchBacksOtherFailuresLeaveTheHomeAsTheySay() {
    QFETCH(QStringList, failing);
    QFETCH(bool, desktopGone);
    QFETCH(QString, status);
    QFETCH(bool, native);
    TestDir scripts;
    ControlFixture fx;
    writeUserHome(fx.home, true);
    const QString rowsNative = threadRows(fx.home.database());
    QVERIFY2(switchOntoTheLine(fx), qPrintable(fx.model->statusLine().text()));
    QVERIFY(
        fx.platform.defaultsStore->values.contains(QStringLiteral("CorvaneConversationManifest")));
    fx.standIns.killAll();
    StandInFolder::forgetEnvironment(fx.desktop);
    if (desktopGone) QVERIFY(QDir(fx.desktop).removeRecursively());
    const HomeSnapshot before = homeSnapshot(fx.home.path, kSetAside);

    if (!failing.isEmpty()) fx.model->codexSwitch().useHelper(failingHelper(scripts, failing));
    fx.model->codexSwitch().switchToNativeCodex();
    QVERIFY(fx.settle(120000));
    QCOMPARE(fx.model->statusLine().text(), status);
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Error);
    QCOMPARE(fx.model->codexSwitch().useNativeCodex(), native);
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop));
    // The conversation is back on the user's own provider, and its adoption forgotten.
    QCOMPARE(threadRows(fx.home.database()), rowsNative);
    QVERIFY(sessionNamesProvider(fx.home.session(), QStringLiteral("openai")));
    QVERIFY(
        !fx.platform.defaultsStore->values.contains(QStringLiteral("CorvaneConversationManifest")));
    QCOMPARE(configSelectsGateway(readCodexConfigText(fx.home.path)), !native);
    if (!native) {
      // Nothing but the conversation changed: the line's configuration, .env and auth.json stay.
      const QStringList changed =
          snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
      QCOMPARE(changed, QStringList{QDir(fx.home.path).relativeFilePath(fx.home.session())});
    }
  }

  // The desktop app's own codex reads the result before the switch counts: a configuration it
  // cannot read is put back, and the status names its version and what it said. Here the models
  // cache, written by that very version, holds a value it does not know.
  void aConfigurationTheDesktopsCodexCannotReadIsPutBack() {
    StandInOptions withCodex;
    withCodex.startsAppServer = true;  // its Contents/Resources/codex is the real one
    ControlFixture fx(true, kRealHelper, withCodex);
    writeUserHome(fx.home, true);
    const QString cachePath = fx.home.path + QStringLiteral("/models_cache.json");
    QJsonObject cache = QJsonDocument::fromJson(readBytes(cachePath)).object();
    const QString version =
        QString::fromUtf8(runCodexVersion(nativeCodexBinary())).trimmed().section(u' ', 1);
    QVERIFY(!version.isEmpty());
    cache.insert(QStringLiteral("client_version"), version);
    QJsonArray models = cache.value(u"models").toArray();
    QJsonObject own = models.first().toObject();
    own.insert(QStringLiteral("slug"), QStringLiteral("gpt-5.5"));
    own.insert(QStringLiteral("input_modalities"), QJsonArray{QStringLiteral("smell")});
    models.replace(0, own);
    cache.insert(QStringLiteral("models"), models);
    writeBytes(cachePath, QJsonDocument(cache).toJson());
    const HomeSnapshot before = homeSnapshot(fx.home.path, kSetAside);
    const QString rowsBefore = threadRows(fx.home.database());

    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    const QString status = fx.model->statusLine().text();
    QVERIFY2(status.startsWith(QStringLiteral("Codex CLI ") + version +
                               QStringLiteral(" 未能读取新配置，已自动恢复原配置：Error: ")),
             qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("smell")), qPrintable(status));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop));
    const QStringList changed = snapshotDifferences(before, homeSnapshot(fx.home.path, kSetAside));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QCOMPARE(threadRows(fx.home.database()), rowsBefore);
  }

  // While a switch runs (its model list slowed down by the gateway, then its quit slowed down by
  // a Codex that ignores the polite request), presses of every entry point change nothing; the
  // switch ends whole and Codex starts once.
  void pressesWhileBusyDoNothing() {
    StandInOptions slow;
    slow.ignoresTerminate = true;
    ControlFixture fx(true, kRealHelper, slow);
    writeUserHome(fx.home, true);
    QVERIFY(fx.startDesktop());
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.gateway.addFault({{QStringLiteral("path"), QStringLiteral("/v1/models")},
                         {QStringLiteral("delay_ms"), 1500},
                         {QStringLiteral("times"), 1}});
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.model->codexSwitch().switchingCodexMode());
    // The press says at once that work began, while the model list is still awaited.
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("正在连接 Corvane 线路…"));
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Progress);
    const auto pressEverything = [&] {
      const QString status = fx.model->statusLine().text();
      fx.model->codexSwitch().launchPreferredCodex();
      fx.model->codexSwitch().switchToNativeCodex();
      fx.model->codexSwitch().configureCodex(true);
      fx.model->codexSwitch().applyCorvaneConfiguration(QStringLiteral("sk-other"), true);
      QCOMPARE(fx.model->statusLine().text(), status);
      QVERIFY(fx.model->codexSwitch().switchingCodexMode());
    };
    pressEverything();  // while the model list is awaited
    QVERIFY(QTest::qWaitFor(
        [&] { return fx.model->statusLine().text() == QStringLiteral("正在关闭旧路由和 Codex…"); },
        20000));
    pressEverything();  // while the worker quits Codex
    QVERIFY(fx.settle(120000));
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("桌面端已启动"));
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/api-key")).size(), 1);
    QVERIFY(StandInFolder::waitForStart(fx.desktop));
    QTest::qWait(500);
    QCOMPARE(StandInFolder::processesRunning(StandInFolder::executableOf(fx.desktop, slow)).size(),
             size_t(1));
  }

  // Closing the window mid-switch keeps it open, says so, and closes it once the switch has
  // ended; the switch is not abandoned (Codex configured and started, no backup left).
  void closeWaitsForTheSwitch() {
    StandInOptions slow;
    slow.ignoresTerminate = true;
    ControlFixture fx(true, kRealHelper, slow);
    writeUserHome(fx.home, true);
    QVERIFY(fx.startDesktop());
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();

    QWindow window;
    window.show();
    const auto* gate =
        new CloseWhileSwitching(window, fx.model->codexSwitch(), fx.model->statusLine());
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(QTest::qWaitFor(
        [&] { return fx.model->statusLine().text() == QStringLiteral("正在关闭旧路由和 Codex…"); },
        20000));
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(gate->closePending());
    QVERIFY(fx.sawStatus(CloseWhileSwitching::kWaitingStatus));

    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, 120000));
    QVERIFY(!fx.model->codexSwitch().switchingCodexMode());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("桌面端已启动"));
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    QVERIFY(StandInFolder::waitForStart(fx.desktop));
    for (const QString& name : filesBelow(fx.home.path)) {
      QVERIFY2(!name.contains(QStringLiteral("backup-client-")), qPrintable(name));
    }
  }
  // A Codex that runs on the line with the account's key: the primary action, even from a
  // launcher started anew (the key comes back from the keychain), leaves its process and its
  // app-server running, starts no second one and mints no new key.
  void runningCodexOnTheLineIsLeftAlone() {
    if (nativeCodexBinary().isEmpty()) QSKIP("the Codex CLI is needed for the app-server");
    StandInOptions withServer;
    withServer.startsAppServer = true;
    ControlFixture fx(true, kRealHelper, withServer);
    writeUserHome(fx.home, true);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("桌面端已启动"));
    const QString script = StandInFolder::executableOf(fx.desktop, withServer);
    const QString server = StandInFolder::appServerOf(fx.desktop);
    QVERIFY(
        QTest::qWaitFor([&] { return !StandInFolder::processesRunning(server).empty(); }, 20000));
    // Until the fork that starts the app-server has become it, it too runs the script.
    QVERIFY(QTest::qWaitFor([&] { return StandInFolder::processesRunning(script).size() == 1; },
                            10000));
    const auto desktops = StandInFolder::processesRunning(script);
    const auto servers = StandInFolder::processesRunning(server);
    QVERIFY(StandInFolder::waitForStart(fx.desktop));
    StandInFolder::forgetEnvironment(fx.desktop);

    // The launcher starts again on the same keychain and defaults.
    fx.model = std::make_unique<LauncherViewModel>(fx.model->settings(), fx.platform.services);
    fx.model->codexSwitch().useHelper(kRealHelper);
    fx.model->windowFirstShown();
    QVERIFY(QTest::qWaitFor(
        [&] { return fx.model->session().loggedIn() && fx.model->session().apiKey(); }, 15000));
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(60000));
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("Codex 已在运行，请切换到它的窗口"));
    QTest::qWait(1000);
    QCOMPARE(StandInFolder::processesRunning(script), desktops);
    QCOMPARE(StandInFolder::processesRunning(server), servers);
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop));
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/api-key")).size(), 1);
  }

  // Signing out of A and into B: the primary action finds A's key in the home, configures B's,
  // and Codex's next turn reaches the gateway with B's key.
  void accountSwitchRewritesTheKey() {
    if (nativeCodexBinary().isEmpty()) QSKIP("the Codex CLI is needed for a turn");
    ControlFixture fx;
    writeUserHome(fx.home, true);
    QVERIFY(fx.signIn(QStringLiteral("13800138001")));
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("桌面端已启动"));
    const QString keyA = fx.model->session().apiKey().value_or(QString());
    QVERIFY(readBytes(fx.home.path + QStringLiteral("/.env")).contains(keyA.toUtf8()));

    fx.model->session().logout();
    QVERIFY(!fx.model->session().apiKey());
    QVERIFY(fx.signIn(QStringLiteral("13900139002")));
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle(120000));
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("桌面端已启动"));
    const QString keyB = fx.model->session().apiKey().value_or(QString());
    QVERIFY(!keyB.isEmpty() && keyB != keyA);
    const QByteArray env = readBytes(fx.home.path + QStringLiteral("/.env"));
    QVERIFY(env.contains(keyB.toUtf8()));
    QVERIFY(!env.contains(keyA.toUtf8()));
    QVERIFY(env.contains(kUserEnv));

    fx.standIns.killAll();
    fx.gateway.clearRequests();
    QVERIFY(runCodexTurn(nativeCodexBinary(), fx.home.path));
    const QJsonArray turns = fx.gateway.requestsTo(QStringLiteral("/v1/responses"));
    QVERIFY(!turns.isEmpty());
    QCOMPARE(turns.last().toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer ") + keyB);
  }
};

QTEST_MAIN(SwitchTransactionTest)
#include "switch_transaction_test.moc"
