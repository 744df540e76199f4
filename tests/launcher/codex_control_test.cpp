// The primary action and the switch back, end to end on the state object: devgateway on
// 127.0.0.1 for the account and the key, the real corvane-helper on a real Codex home, and a
// stand-in Codex Desktop bundle that records the environment it was started with.
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "control_fixture.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

class CodexControlTest : public QObject {
  Q_OBJECT

 private slots:
  // A skip raised in initTestCase skips the whole class, so a machine without sqlite3 on its PATH
  // reports a skip instead of failures.
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
      QSKIP("sqlite3 is needed to build the state database");
    }
  }

  // Native mode, signed in: the primary action creates a key, configures Codex through the
  // helper, adopts the conversation with its session file, verifies and starts the desktop with
  // the key; no file of the transaction is left. The window keeps turning meanwhile.
  void firstConfigurationLaunchesCodex() {
    ControlFixture fx;
    fx.home.writeConfigAndCache();
    fx.home.writeConversation(nativeCodexBinary());
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();  // reads the mode: native
    QVERIFY(fx.model->codexSwitch().useNativeCodex());

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (fx.model->codexSwitch().switchingCodexMode()) ++ticks;
    });
    ticker.start(10);
    fx.statuses.clear();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(QTest::qWaitFor([&] { return fx.statuses.contains(QStringLiteral("桌面端已启动")); },
                            90000));
    QVERIFY(fx.settle());
    QVERIFY2(ticks > 3, "the event loop stood still while Codex was configured");

    const QStringList expectedOrder = {
        QStringLiteral("正在连接 Corvane 线路…"), QStringLiteral("正在关闭旧路由和 Codex…"),
        QStringLiteral("已配置 Corvane API Key 模式"), QStringLiteral("已接入 1 个历史对话"),
        QStringLiteral("桌面端已启动")};
    qsizetype at = 0;
    for (const QString& expected : expectedOrder) {
      at = fx.statuses.indexOf(expected, at);
      QVERIFY2(at >= 0, qPrintable(expected + QStringLiteral(" missing from ") +
                                   fx.statuses.join(QStringLiteral(" | "))));
    }
    // The press shows at once that work began, before the model list arrives.
    QCOMPARE(fx.statuses.first(), QStringLiteral("正在连接 Corvane 线路…"));
    QVERIFY(fx.statuses.value(1).startsWith(QStringLiteral("线路")));

    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    QCOMPARE(fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneUseNativeMode")),
             QVariant(false));
    const QString key = *fx.model->session().apiKey();
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/api-key")).size(), 1);
    const QString config = QString::fromUtf8(readBytes(fx.home.config()));
    QVERIFY(config.contains(QStringLiteral("model_provider = \"corvane\"")));
    QVERIFY(readBytes(fx.home.catalog()).contains("gpt-"));
    for (const QString& name : filesBelow(fx.home.path)) {
      QVERIFY2(!name.contains(QStringLiteral("corvane-backup-client-")) &&
                   !name.contains(QStringLiteral("catalog.backup-")) &&
                   !name.contains(QStringLiteral("pending")),
               qPrintable(name));
    }
    QCOMPARE(providerOfRow(fx.home.database()), QStringLiteral("corvane"));
    QVERIFY(sessionNamesProvider(fx.home.session(), QStringLiteral("corvane")));
    if (const auto view = codexView(fx.home.path)) {
      QVERIFY2(view->failure.isEmpty(), qPrintable(view->failure));
      QCOMPARE(view->provider, QStringLiteral("corvane"));
      QVERIFY(view->resumes);
    }

    QVERIFY(StandInFolder::waitForStart(fx.desktop));
    const auto environment = StandInFolder::recordedEnvironment(fx.desktop).value();
    QCOMPARE(environment.value(QStringLiteral("CODEX_HOME")), fx.home.path);
    QCOMPARE(environment.value(QStringLiteral("CORVANE_API_KEY")), key);
    QCOMPARE(environment.value(QStringLiteral("OPENAI_API_KEY")), key);
    // Codex ignores OPENAI_BASE_URL; the gateway is the configuration's provider.
    QVERIFY(!environment.contains(QStringLiteral("OPENAI_BASE_URL")));

    // Back to native mode: the adoption is undone, the configuration loses the gateway, and
    // Codex starts without the key.
    StandInFolder::forgetEnvironment(fx.desktop);
    fx.statuses.clear();
    fx.model->codexSwitch().switchToNativeCodex();
    QVERIFY(QTest::qWaitFor([&] { return fx.statuses.contains(QStringLiteral("桌面端已启动")); },
                            60000));
    QVERIFY(fx.statuses.contains(
        QStringLiteral("已切回原生模式，正在打开 Codex。你还没有 ChatGPT 账号，Codex 会让你先登录；"
                       "也可以随时切回 Corvane 线路")));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QVERIFY(!QString::fromUtf8(readBytes(fx.home.config()))
                 .contains(QStringLiteral("model_provider = \"corvane\"")));
    QCOMPARE(providerOfRow(fx.home.database()), QStringLiteral("openai"));
    QVERIFY(sessionNamesProvider(fx.home.session(), QStringLiteral("openai")));
    QVERIFY(
        !fx.platform.defaultsStore->values.contains(QStringLiteral("CorvaneConversationManifest")));
    QVERIFY(StandInFolder::waitForStart(fx.desktop));
    const auto nativeEnvironment = StandInFolder::recordedEnvironment(fx.desktop).value();
    QVERIFY(!nativeEnvironment.contains(QStringLiteral("CORVANE_API_KEY")));
    // The user's own settings are back; the gateway's managed blocks are gone.
    const QByteArray after = readBytes(fx.home.config());
    QVERIFY(!after.contains("corvane"));
    QVERIFY(after.contains("[mcp_servers.docs]") && after.contains("[profiles.fast]"));
  }

  // The user's own login by the real `codex login --with-api-key`: the gateway mode leaves
  // auth.json where it is, the state says that Codex keeps using it before the switch back (the
  // card and the alert show that) and after it, and Codex is then logged in with it as before.
  void theUsersOwnApiKeyLoginKeepsWorking() {
    if (nativeCodexBinary().isEmpty()) QSKIP("the Codex CLI is not installed");
    ControlFixture fx;
    fx.home.writeConfigAndCache();
    const auto codex = [&](const QStringList& arguments, const QByteArray& input = {}) {
      QProcess process;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("CODEX_HOME"), fx.home.path);
      process.setProcessEnvironment(environment);
      process.start(nativeCodexBinary(), arguments);
      process.write(input);
      process.closeWriteChannel();
      process.waitForFinished(60000);
      return std::pair{process.exitCode(), process.readAllStandardOutput()};
    };
    QCOMPARE(
        codex({QStringLiteral("login"), QStringLiteral("--with-api-key")}, "sk-proj-users-own-0001")
            .first,
        0);
    const auto loggedIn = codex({QStringLiteral("login"), QStringLiteral("status")});
    QCOMPARE(loggedIn.first, 0);
    const QString auth = fx.home.path + QStringLiteral("/auth.json");
    const QByteArray login = readBytes(auth);
    QVERIFY(!login.isEmpty());

    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    CodexSwitch& codexSwitch = fx.model->codexSwitch();
    QVERIFY(codexSwitch.useNativeCodex());
    QVERIFY(codexSwitch.hasApiKeyLogin());
    QVERIFY(!codexSwitch.hasChatGPTAccount());
    QCOMPARE(codexSwitch.nativeAuthStatus(), QStringLiteral("当前是 API Key 登录，不是账号登录"));

    codexSwitch.launchPreferredCodex();
    QVERIFY(QTest::qWaitFor([&] { return fx.statuses.contains(QStringLiteral("桌面端已启动")); },
                            90000));
    QVERIFY(fx.settle());
    QVERIFY(!codexSwitch.useNativeCodex());
    QCOMPARE(readBytes(auth), login);
    codexSwitch.checkCodexMode();
    QVERIFY(codexSwitch.hasApiKeyLogin());

    fx.statuses.clear();
    codexSwitch.switchToNativeCodex();
    QVERIFY(QTest::qWaitFor([&] { return fx.statuses.contains(QStringLiteral("桌面端已启动")); },
                            60000));
    QVERIFY2(fx.statuses.contains(QStringLiteral(
                 "已切回原生模式，正在打开 Codex。当前是 API Key 登录，Codex 会继续用它，不用重新"
                 "登录；也可以随时切回 Corvane 线路")),
             qPrintable(fx.statuses.join(u" | ")));
    QVERIFY(codexSwitch.useNativeCodex());
    QVERIFY(codexSwitch.hasApiKeyLogin());
    QCOMPARE(readBytes(auth), login);
    QCOMPARE(codex({QStringLiteral("login"), QStringLiteral("status")}), loggedIn);
  }

  // Codex Desktop starts in the folder the user chose, on the line and in native mode alike;
  // a chosen folder that has gone since is named and nothing starts.
  void theDesktopStartsInTheChosenFolder() {
    ControlFixture fx;
    fx.home.writeConfigAndCache();
    TestDir project;
    QVERIFY(fx.model->codexSwitch().folder().choose(project.path()));
    const auto desktopFolder = [&] {
      if (!StandInFolder::waitForStart(fx.desktop)) return QString();
      const auto running =
          StandInFolder::processesRunning(fx.desktop + QStringLiteral("/Contents/MacOS/Codex"));
      return running.empty()
                 ? QString()
                 : QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(running.front()));
    };
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(QTest::qWaitFor([&] { return fx.statuses.contains(QStringLiteral("桌面端已启动")); },
                            90000));
    QVERIFY(fx.settle());
    QCOMPARE(desktopFolder(), project.path());

    fx.standIns.killAll();
    StandInFolder::forgetEnvironment(fx.desktop);
    QVERIFY(QDir(project.path()).removeRecursively());
    fx.statuses.clear();
    fx.model->codexSwitch().launchCodexApp();
    QVERIFY(
        QTest::qWaitFor([&] { return fx.model->statusLine().kind() == StatusKind::Error; }, 20000));
    QCOMPARE(
        fx.model->statusLine().text(),
        QStringLiteral("启动失败：Codex 的工作文件夹不存在：%1，请重新选择").arg(project.path()));
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop).has_value());
  }

  // The first press when no key can be had: an unreachable service or one that says why is named
  // (as the refresh buttons name it); an answer without a key is the service's fault. Nothing of
  // the home changes and Codex stays in native mode.
  void aKeyThatCannotBeHadSaysWhy_data() {
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("status");  // the final status begins with this
    QTest::newRow("service unreachable") << QJsonObject{{QStringLiteral("drop"), true}}
                                         << QStringLiteral("Codex 配置失败：无法连接服务：");
    QTest::newRow("service says why")
        << QJsonObject{{QStringLiteral("status"), 503},
                       {QStringLiteral("body"),
                        QJsonObject{{QStringLiteral("detail"), QStringLiteral("服务维护中")}}}}
        << QStringLiteral("Codex 配置失败：服务维护中");
    QTest::newRow("answer without a key")
        << QJsonObject{{QStringLiteral("status"), 201}, {QStringLiteral("body"), QJsonObject{}}}
        << QStringLiteral("Codex 配置失败，请联系作者");
  }

  void aKeyThatCannotBeHadSaysWhy() {
    QFETCH(QJsonObject, fault);
    QFETCH(QString, status);
    ControlFixture fx;
    fx.home.writeConfigAndCache();
    fx.home.writeConversation(nativeCodexBinary());
    const QRegularExpression lock(QStringLiteral(R"(^\.corvane-config\.lock$)"));
    const HomeSnapshot before = homeSnapshot(fx.home.path, lock);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->session().setApiKey(std::nullopt);
    fault.insert(QStringLiteral("path"), QStringLiteral("/launcher/api-key"));
    fx.gateway.addFault(fault);
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(fx.settle());
    QVERIFY2(
        QTest::qWaitFor([&] { return fx.model->statusLine().text().startsWith(status); }, 20000),
        qPrintable(fx.model->statusLine().text()));
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Error);
    QVERIFY(!fx.gateway.requestsTo(QStringLiteral("/launcher/api-key")).isEmpty());
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    const QStringList changed = snapshotDifferences(before, homeSnapshot(fx.home.path, lock));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
  }

  // A launch that finds no desktop rolls the configuration back and says why.
  void missingDesktopRollsBack() {
    ControlFixture fx(false);
    fx.home.writeConfigAndCache();
    const QByteArray before = readBytes(fx.home.config());
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    const QString expected =
        QStringLiteral("桌面端启动失败，已自动恢复原配置：未找到桌面端，请先下载安装");
    QVERIFY(QTest::qWaitFor([&] { return fx.model->statusLine().text() == expected; }, 90000));
    QVERIFY(fx.settle());
    QCOMPARE(readBytes(fx.home.config()), before);
    QVERIFY(
        fx.model->codexSwitch().useNativeCodex());  // the mode was read again after the rollback
  }

  // The first column lists the helper commands that refuse. With only verify refusing, the
  // rollback runs and the old bytes return; with rollback-config refusing as well, the new
  // configuration stays and the status carries the rollback's error instead of verify's.
  void failedVerifyRollsBack_data() {
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("restored");
    QTest::newRow("rollback succeeds")
        << QStringList{QStringLiteral("verify")}
        << QStringLiteral("启动前配置校验未通过，已自动恢复原配置：Error: verify refused") << true;
    QTest::newRow("rollback fails too")
        << QStringList{QStringLiteral("verify"), QStringLiteral("rollback-config")}
        << QStringLiteral("启动前配置校验未通过，自动恢复也失败：Error: rollback-config refused")
        << false;
  }

  void failedVerifyRollsBack() {
    QFETCH(QStringList, failing);
    QFETCH(QString, status);
    QFETCH(bool, restored);
    TestDir scripts;
    ControlFixture fx(true, failingHelper(scripts, failing));
    fx.home.writeConfigAndCache();
    const QByteArray before = readBytes(fx.home.config());
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QVERIFY(QTest::qWaitFor([&] { return fx.model->statusLine().text() == status; }, 90000));
    QVERIFY(fx.settle());
    QCOMPARE(readBytes(fx.home.config()) == before, restored);
    QVERIFY(!StandInFolder::recordedEnvironment(fx.desktop).has_value());
  }

  // Calls that must not start anything.
  void refusals() {
    ControlFixture fx;
    fx.home.writeConfigAndCache();
    fx.model->windowFirstShown();
    fx.model->codexSwitch().launchPreferredCodex();
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("请先登录"));

    LauncherSettings paused;
    paused.serverBaseURL = fx.gateway.baseURL();
    paused.isTrial = true;
    paused.configuredCodexHome = fx.home.path;
    paused.enableCorvaneSwitching = false;
    LauncherViewModel pausedModel(paused, fx.platform.services);
    pausedModel.windowFirstShown();
    pausedModel.codexSwitch().launchPreferredCodex();
    QCOMPARE(pausedModel.statusLine().text(),
             QStringLiteral("Corvane API Key 模式正在做隔离连通性验证，暂不可启用"));
  }

  // The mode and login as read from the Codex home at start.
  void modeCheck_data() {
    // Reconfiguring is due when a gateway configuration and auth.json disagree: an account without
    // requires_openai_auth, or that setting without an account. With neither present they agree
    // and the status stays at "not connected". The native row never asks for it.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("auth");
    QTest::addColumn<bool>("native");
    QTest::addColumn<bool>("reconfigure");
    QTest::addColumn<QString>("status");
    const QByteArray gateway = "model_provider = \"corvane\"\n";
    QTest::newRow("native, no login")
        << QByteArray() << QByteArray() << true << false << QStringLiteral("未连接");
    QTest::newRow("gateway, account appeared")
        << gateway << QByteArray(R"({"auth_mode":"chatgpt","tokens":{"a":1}})") << false << true
        << QStringLiteral(
               "已检测到 ChatGPT 账号，点击「启动 Codex」即可恢复账号形态（聊天/工作切换等）");
    QTest::newRow("gateway, account left")
        << gateway + "requires_openai_auth = true\n"
        << QByteArray() << false << true
        << QStringLiteral("ChatGPT 账号已退出，点击「启动 Codex」以更新配置");
    QTest::newRow("gateway, consistent")
        << gateway << QByteArray() << false << false << QStringLiteral("未连接");
  }

  void modeCheck() {
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, auth);
    QFETCH(bool, native);
    QFETCH(bool, reconfigure);
    QFETCH(QString, status);
    ControlFixture fx;
    if (!config.isEmpty()) writeBytes(fx.home.config(), config);
    if (!auth.isEmpty()) writeBytes(fx.home.path + QStringLiteral("/auth.json"), auth);
    fx.model->windowFirstShown();
    QCOMPARE(fx.model->codexSwitch().useNativeCodex(), native);
    QCOMPARE(fx.model->codexSwitch().needsReconfigure(), reconfigure);
    QCOMPARE(fx.model->statusLine().text(), status);
    QCOMPARE(fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneUseNativeMode")),
             QVariant(native));
  }
};

// Runs on QCoreApplication, so no display is needed while timers and the event loop still work.
QTEST_GUILESS_MAIN(CodexControlTest)
#include "codex_control_test.moc"
