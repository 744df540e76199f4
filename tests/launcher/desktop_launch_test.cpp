// Starting Codex Desktop with its launch environment and quitting it before an edit of the Codex
// home, through the state object, with stand-in desktop applications inside the test's folder.
#include <errno.h>
#include <signal.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <system_error>

#include "app/launcher_view_model.h"
#include "codex/process_control.h"
#include "memory_platform.h"
#include "stand_in_desktop.h"

namespace corvane::launcher {

// The gateway address only a sign-in answer gives.
struct AccountSessionTestAccess {
  static void setGatewayBaseURL(AccountSession& session, std::optional<QString> url) {
    session.gatewayBaseURL_ = std::move(url);
  }
};

// The mode only a whole switch leaves.
struct CodexSwitchTestAccess {
  static void setNative(CodexSwitch& codexSwitch, bool native) {
    codexSwitch.useNativeCodex_ = native;
  }
};

}  // namespace corvane::launcher

namespace {

// Puts the state object into the key mode a sign-in and a configuration would leave.
void setMode(corvane::launcher::LauncherViewModel& model, bool native,
             std::optional<QString> apiKey, std::optional<QString> gatewayBaseURL) {
  using namespace corvane::launcher;
  CodexSwitchTestAccess::setNative(model.codexSwitch(), native);
  model.session().setApiKey(apiKey);
  AccountSessionTestAccess::setGatewayBaseURL(model.session(), std::move(gatewayBaseURL));
}

}  // namespace

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kServiceURL = QStringLiteral("http://127.0.0.1:9/service");
const QStringList kKeyVariables = {QStringLiteral("CORVANE_API_KEY"),
                                   QStringLiteral("OPENAI_API_KEY"),
                                   QStringLiteral("OPENAI_BASE_URL")};

std::optional<QString> fromNullable(const QString& value) {
  return value.isNull() ? std::nullopt : std::optional(value);
}

QString systemDescription(int error) {
  return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

// What a completion received, and whether it came at all.
struct Completion {
  bool called = false;
  std::optional<LauncherError> error;

  static std::function<void(std::optional<LauncherError>)> into(
      std::shared_ptr<Completion> completion) {
    return [completion](std::optional<LauncherError> error) {
      completion->called = true;
      completion->error = std::move(error);
    };
  }
};

// A state object whose desktop candidate and Codex home lie in the test's folder, and whose
// running applications are the stand-ins in that folder only.
struct DesktopFixture {
  StandInFolder folder;
  MemoryPlatform platform;
  std::shared_ptr<ScopedRunningApplications> applications;
  std::unique_ptr<LauncherViewModel> model;

  void make(const QString& desktopApp, bool isolated = false,
            bool forcedRequestsTakeEffect = true) {
    // Codex refuses a CODEX_HOME that does not exist: its app-server would end at once, and a
    // test could only hope to catch it before it does.
    QVERIFY(QDir().mkpath(codexHome()));
    LauncherSettings settings;
    settings.serverBaseURL = kServiceURL;
    settings.configuredDesktopApp = desktopApp;
    settings.configuredCodexHome = codexHome();
    settings.isIsolatedVerification = isolated;
    applications =
        std::make_shared<ScopedRunningApplications>(folder.path(), forcedRequestsTakeEffect);
    platform.services.runningApplications = applications;
    model = std::make_unique<LauncherViewModel>(settings, platform.services);
  }

  [[nodiscard]] QString codexHome() const { return folder.path() + QStringLiteral("/home"); }

  [[nodiscard]] ProcessControl control() const {
    return ProcessControl(model->settings(), applications);
  }

  // Launches through the state object and waits (bounded) for the completion.
  [[nodiscard]] std::shared_ptr<Completion> launch() const {
    auto completion = std::make_shared<Completion>();
    model->codexSwitch().launchCodexApp(Completion::into(completion));
    // The caller checks `called`.
    [[maybe_unused]] const bool called = QTest::qWaitFor([&] { return completion->called; }, 30000);
    return completion;
  }

  // Quits through the state object and waits (bounded: the sequence takes at most about 16 s).
  [[nodiscard]] std::shared_ptr<Completion> prepare() const {
    auto completion = std::make_shared<Completion>();
    model->codexSwitch().prepareCodexForConfigEdit(Completion::into(completion));
    [[maybe_unused]] const bool called = QTest::qWaitFor([&] { return completion->called; }, 40000);
    return completion;
  }

  [[nodiscard]] bool waitForAppServer(const QString& bundle) const {
    return QTest::qWaitFor(
        [&] {
          return !StandInFolder::processesRunning(StandInFolder::appServerOf(bundle)).empty();
        },
        20000);
  }
};

}  // namespace

class DesktopLaunchTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    for (const QString& name : kKeyVariables)
      qunsetenv(name.toLatin1().constData());
  }

  void launchEnvironment_data() {
    QTest::addColumn<bool>("native");
    QTest::addColumn<QString>("apiKey");          // null: none
    QTest::addColumn<QString>("gatewayBaseURL");  // null: none known
    QTest::addColumn<QString>("launcherKey");     // OPENAI_API_KEY of the launcher; null: unset
    QTest::addColumn<QString>("corvaneKey");      // expected; null: absent
    QTest::addColumn<QString>("openAIKey");
    QTest::addColumn<QString>("baseURL");
    const QString key = QStringLiteral("sk-test-1");
    const QString gateway = QStringLiteral("https://gateway.example/v1");
    const QString own = QStringLiteral("sk-launcher-own");
    const QString none;
    // OPENAI_BASE_URL is never set: Codex ignores it.
    QTest::newRow("gateway mode") << false << key << gateway << none << key << key << none;
    QTest::newRow("gateway mode, no gateway URL known")
        << false << key << none << none << key << key << none;
    QTest::newRow("gateway mode replaces the launcher's key")
        << false << key << gateway << own << key << key << none;
    QTest::newRow("gateway mode with an empty key")
        << false << QStringLiteral("") << gateway << none << none << none << none;
    QTest::newRow("gateway mode without a key")
        << false << none << gateway << none << none << none << none;
    QTest::newRow("native mode") << true << key << gateway << none << none << none << none;
    QTest::newRow("native mode keeps the launcher's key")
        << true << key << gateway << own << none << own << none;
  }

  void launchEnvironment() {
    QFETCH(bool, native);
    QFETCH(QString, apiKey);
    QFETCH(QString, gatewayBaseURL);
    QFETCH(QString, launcherKey);
    QFETCH(QString, corvaneKey);
    QFETCH(QString, openAIKey);
    QFETCH(QString, baseURL);
    if (!launcherKey.isNull()) qputenv("OPENAI_API_KEY", launcherKey.toUtf8());

    DesktopFixture fx;
    const QString bundle = fx.folder.createApp(QStringLiteral("Applications"), {});
    QVERIFY(!bundle.isEmpty());
    fx.make(bundle);
    setMode(*fx.model, native, fromNullable(apiKey), fromNullable(gatewayBaseURL));
    const auto completion = fx.launch();
    QVERIFY(completion->called);
    QCOMPARE(completion->error, std::optional<LauncherError>());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("桌面端已启动"));
    QVERIFY(StandInFolder::waitForStart(bundle));

    const auto environment = StandInFolder::recordedEnvironment(bundle).value();
    QCOMPARE(environment.value(QStringLiteral("CODEX_HOME")), fx.codexHome());
    QCOMPARE(environment.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
    const QStringList expected = {corvaneKey, openAIKey, baseURL};
    for (qsizetype i = 0; i < kKeyVariables.size(); ++i) {
      const QString& name = kKeyVariables[i];
      QVERIFY2(environment.contains(name) == !expected[i].isNull(), qPrintable(name));
      if (!expected[i].isNull()) QCOMPARE(environment.value(name), expected[i]);
    }
  }

  // Reported at once, before any worker runs.
  void missingDesktop() {
    DesktopFixture fx;
    fx.make(fx.folder.path() + QStringLiteral("/Applications/Codex.app"));
    auto completion = std::make_shared<Completion>();
    fx.model->codexSwitch().launchCodexApp(Completion::into(completion));
    QVERIFY(completion->called);
    const LauncherError expected{QStringLiteral("Corvane.Launch"), 1,
                                 QStringLiteral("未找到桌面端，请先下载安装")};
    QCOMPARE(completion->error, std::optional(expected));
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("未找到桌面端，请先下载安装"));
  }

  void launchFailures_data() {
    QTest::addColumn<bool>("hasExecutable");
    QTest::addColumn<int>("code");
    // Contents/MacOS/Codex exists, but its interpreter does not: the start itself fails.
    QTest::newRow("program cannot be started") << true << 2;
    // Nothing in Contents/MacOS: the workspace is asked and cannot open it either.
    QTest::newRow("no program to open") << false << 3;
  }

  void launchFailures() {
    QFETCH(bool, hasExecutable);
    QFETCH(int, code);
    DesktopFixture fx;
    StandInOptions options;
    options.hasExecutable = hasExecutable;
    options.interpreter = QStringLiteral("/nonexistent/interpreter");
    const QString bundle = fx.folder.createApp(QStringLiteral("Applications"), options);
    QVERIFY(!bundle.isEmpty());
    fx.make(bundle);
    const auto completion = fx.launch();
    QVERIFY(completion->called);
    const LauncherError expected{QStringLiteral("Corvane.Launch"), code, systemDescription(ENOENT)};
    QCOMPARE(completion->error, std::optional(expected));
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("启动失败：") + systemDescription(ENOENT));
  }

  // A bundle whose Contents/MacOS program is not named after the bundle is opened through the
  // workspace, which starts the program its Info.plist names, with the same environment.
  void openedThroughWorkspace() {
    DesktopFixture fx;
    const QString started = fx.folder.createApp(QStringLiteral("direct"), {});
    StandInOptions options;
    options.executableName = QStringLiteral("CodexMain");
    const QString opened = fx.folder.createApp(QStringLiteral("opened"), options);
    QVERIFY(!started.isEmpty() && !opened.isEmpty());
    QVERIFY(!QFileInfo::exists(opened + QStringLiteral("/Contents/MacOS/Codex")));

    for (const QString& bundle : {started, opened}) {
      fx.make(bundle);
      setMode(*fx.model, false, QStringLiteral("sk-test-2"),
              QStringLiteral("https://gateway.example/v1"));
      const auto completion = fx.launch();
      QVERIFY(completion->called);
      QCOMPARE(completion->error, std::optional<LauncherError>());
      QCOMPARE(fx.model->statusLine().text(), QStringLiteral("桌面端已启动"));
      QVERIFY(StandInFolder::waitForStart(bundle));
    }

    auto environment = StandInFolder::recordedEnvironment(opened).value();
    QCOMPARE(environment.value(QStringLiteral("CORVANE_API_KEY")), QStringLiteral("sk-test-2"));
    // The program started directly runs in the Codex folder, which its shell notes in PWD; the
    // workspace opens an application where it will.
    auto direct = StandInFolder::recordedEnvironment(started).value();
    QCOMPARE(direct.value(QStringLiteral("PWD")), fx.model->codexSwitch().folder().path());
    environment.remove(QStringLiteral("PWD"));
    direct.remove(QStringLiteral("PWD"));
    QCOMPARE(environment, direct);
  }

  void quitBeforeEdit_data() {
    QTest::addColumn<bool>("ignoresTerminate");
    QTest::newRow("quits when asked") << false;
    // Forced after 6 s; gone within the 2 s after, so the edit may go ahead.
    QTest::newRow("ignores SIGTERM") << true;
  }

  // The running desktop and the app-server it started are gone when the edit may begin.
  void quitBeforeEdit() {
    if (nativeCodexBinary().isEmpty())
      QSKIP("the native Codex CLI is not installed (scripts/setup.sh installs it)");
    QFETCH(bool, ignoresTerminate);
    DesktopFixture fx;
    StandInOptions options;
    options.startsAppServer = true;
    options.ignoresTerminate = ignoresTerminate;
    const QString bundle = fx.folder.createApp(QStringLiteral("Applications"), options);
    QVERIFY(!bundle.isEmpty());
    fx.make(bundle);
    QCOMPARE(fx.launch()->error, std::optional<LauncherError>());
    QVERIFY(StandInFolder::waitForStart(bundle));
    QVERIFY(fx.waitForAppServer(bundle));
    const auto desktop =
        StandInFolder::processesRunning(StandInFolder::executableOf(bundle, options));
    const auto servers = StandInFolder::processesRunning(StandInFolder::appServerOf(bundle));
    QCOMPARE(fx.applications->bundlePaths(), QStringList{bundle});

    const auto completion = fx.prepare();
    QVERIFY(completion->called);
    QCOMPARE(completion->error, std::optional<LauncherError>());
    QVERIFY(fx.applications->bundlePaths().isEmpty());
    QVERIFY(!StandInFolder::anyStillRunning(desktop, StandInFolder::executableOf(bundle, options)));
    QVERIFY(!StandInFolder::anyStillRunning(servers, StandInFolder::appServerOf(bundle)));
    QVERIFY(fx.control().runningAppServerPIDs().empty());
  }

  // An app-server whose desktop has gone (here: killed) is found through ps and ended.
  void survivingAppServer() {
    if (nativeCodexBinary().isEmpty())
      QSKIP("the native Codex CLI is not installed (scripts/setup.sh installs it)");
    DesktopFixture fx;
    StandInOptions options;
    options.startsAppServer = true;
    const QString bundle = fx.folder.createApp(QStringLiteral("Applications"), options);
    QVERIFY(!bundle.isEmpty());
    fx.make(bundle);
    QVERIFY(!StandInFolder::start(bundle, options));
    QVERIFY(fx.waitForAppServer(bundle));
    auto servers = StandInFolder::processesRunning(StandInFolder::appServerOf(bundle));
    std::ranges::sort(servers);
    fx.applications->applications().at(0).forceTerminate();
    QVERIFY(QTest::qWaitFor([&] { return fx.applications->bundlePaths().isEmpty(); }, 5000));
    QVERIFY(StandInFolder::anyStillRunning(servers, StandInFolder::appServerOf(bundle)));
    auto found = fx.control().runningAppServerPIDs();
    std::ranges::sort(found);
    QCOMPARE(std::vector<pid_t>(found.begin(), found.end()), servers);

    const auto completion = fx.prepare();
    QVERIFY(completion->called);
    QCOMPARE(completion->error, std::optional<LauncherError>());
    QVERIFY(!StandInFolder::anyStillRunning(servers, StandInFolder::appServerOf(bundle)));
  }

  // Four managed applications that neither quit when asked nor can be forced (as an application
  // of another user): the edit does not begin, the message names the first three in launch
  // order, and the app-server is left alone.
  void applicationsThatStay() {
    DesktopFixture fx;
    struct Stand {
      const char* folder;
      const char* name;
      const char* displayName;
    };
    const Stand stands[] = {{"one", "Codex", "Codex 1"},
                            {"two", "ChatGPT", "ChatGPT 2"},
                            {"three", "Nimbrel", "Nimbrel 3"},
                            {"four", "Codex", "Codex 4"}};
    const bool withAppServer = !nativeCodexBinary().isEmpty();
    QStringList bundles;
    for (const Stand& stand : stands) {
      StandInOptions options;
      options.name = QString::fromLatin1(stand.name);
      options.displayName = QString::fromLatin1(stand.displayName);
      options.ignoresTerminate = true;
      options.startsAppServer = withAppServer && bundles.isEmpty();
      const QString bundle = fx.folder.createApp(QString::fromLatin1(stand.folder), options);
      QVERIFY(!bundle.isEmpty());
      // One after the other, so that the launch order is known.
      QVERIFY(!StandInFolder::start(bundle, options));
      QVERIFY(StandInFolder::waitForStart(bundle));
      bundles.append(bundle);
    }
    fx.make(bundles[0], false, false);
    std::vector<pid_t> servers;
    if (withAppServer) {
      QVERIFY(fx.waitForAppServer(bundles[0]));
      servers = StandInFolder::processesRunning(StandInFolder::appServerOf(bundles[0]));
    }
    QCOMPARE(fx.applications->bundlePaths(), bundles);

    const auto completion = fx.prepare();
    QVERIFY(completion->called);
    const LauncherError expected{
        QStringLiteral("Corvane.ModeSwitch"), 1,
        QStringLiteral(
            "Codex 或旧路由仍未退出，尚未修改配置（Codex 1、ChatGPT 2、Nimbrel 3）。请稍后重试。")};
    QCOMPARE(completion->error, std::optional(expected));
    QCOMPARE(fx.applications->bundlePaths(), bundles);
    if (withAppServer)
      QVERIFY(StandInFolder::anyStillRunning(servers, StandInFolder::appServerOf(bundles[0])));
  }

  // An isolated verification build quits its own candidate only, not other Codex or ChatGPT
  // applications.
  void isolatedVerificationTouchesTheCandidateOnly() {
    DesktopFixture fx;
    StandInOptions codex;
    StandInOptions chatGPT;
    chatGPT.name = QStringLiteral("ChatGPT");
    const QString candidate = fx.folder.createApp(QStringLiteral("verify"), codex);
    const QString otherCodex = fx.folder.createApp(QStringLiteral("user"), codex);
    const QString otherChatGPT = fx.folder.createApp(QStringLiteral("user"), chatGPT);
    QVERIFY(!candidate.isEmpty() && !otherCodex.isEmpty() && !otherChatGPT.isEmpty());
    for (const auto& [bundle, options] : {std::pair(candidate, codex), std::pair(otherCodex, codex),
                                          std::pair(otherChatGPT, chatGPT)}) {
      QVERIFY(!StandInFolder::start(bundle, options));
      QVERIFY(StandInFolder::waitForStart(bundle));
    }
    fx.make(candidate, true);

    const auto completion = fx.prepare();
    QVERIFY(completion->called);
    QCOMPARE(completion->error, std::optional<LauncherError>());
    QCOMPARE(fx.applications->bundlePaths(), (QStringList{otherCodex, otherChatGPT}));
  }

  // The completion of work whose state object has gone is dropped.
  void droppedWhenTheStateObjectHasGone() {
    DesktopFixture fx;
    fx.make(fx.folder.path() + QStringLiteral("/Applications/Codex.app"));
    auto completion = std::make_shared<Completion>();
    fx.model->codexSwitch().prepareCodexForConfigEdit(Completion::into(completion));
    fx.model.reset();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QTest::qWait(50);
    QVERIFY(!completion->called);
  }
};

QTEST_GUILESS_MAIN(DesktopLaunchTest)
#include "desktop_launch_test.moc"
