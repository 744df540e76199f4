// The switch where Codex is the Codex CLI (Linux without a desktop application), through the
// state object with the real corvane-helper, devgateway and the pinned Codex CLI: a session on the
// home stops the switch before anything changes, its app-servers are stopped, Codex opens in the
// user's terminal with no key on its command line or in its environment, and Codex alone finds
// the gateway and the account's key in the home. Without a terminal (or a CLI, or a display) the
// configuration stays and the status says how to start Codex.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/launcher_view_model.h"
#include "codex_cli_processes.h"
#include "codex_home.h"
#include "devgateway_server.h"
#include "memory_platform.h"
#include "platform/codex_processes_linux.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kPhone = QStringLiteral("13800138000");
// The home's files a switch may change: the user's configuration, login and key, the catalogs and
// the conversations. The rest is Codex's own while it runs (its log and queue databases, daemon
// locks, packages), which the Codex sessions of these tests keep writing.
HomeSnapshot switchedFiles(const QString& home) {
  // Everything but those is set aside, unread.
  static const QRegularExpression kOthers(QStringLiteral(
      R"(^(?!(?:config\.toml|\.env|auth\.json|models_cache\.json|corvane-model-catalog\.json|)"
      R"(sessions/.*\.jsonl)$))"));
  return homeSnapshot(home, kOthers);
}

void writeExecutable(const QString& path, const QByteArray& content) {
  writeBytes(path, content);
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The launcher's own environment for one test: PATH, display and terminal as given.
class ProcessEnvironment {
 public:
  ProcessEnvironment(const QString& path, bool display)
      : path_(qgetenv("PATH")), display_(qgetenv("DISPLAY")), terminal_(qgetenv("TERMINAL")) {
    qputenv("PATH", path.toUtf8());
    if (display)
      qputenv("DISPLAY", ":99");
    else
      qunsetenv("DISPLAY");
    qunsetenv("TERMINAL");
    qunsetenv("WAYLAND_DISPLAY");
  }
  ~ProcessEnvironment() {
    qputenv("PATH", path_);
    qputenv("DISPLAY", display_);
    qputenv("TERMINAL", terminal_);
  }

 private:
  QByteArray path_, display_, terminal_;
};

struct CliFixture {
  TestDir root;
  QString bin = root.filePath(QStringLiteral("bin"));
  QString record = root.filePath(QStringLiteral("terminal-record"));
  DevGatewayServer gateway;
  MemoryPlatform platform;
  CodexHomeFiles home{root.filePath(QStringLiteral("codex"))};
  std::unique_ptr<LauncherViewModel> model;

  // `withTerminal`: a terminal emulator on PATH that records its folder, arguments and
  // environment; `withCli`: `cli` (the pinned Codex CLI unless named) on PATH.
  CliFixture(bool withTerminal, bool withCli, const QString& cli = kCodexCli) {
    QDir().mkpath(bin);
    if (withCli) QFile::link(cli, bin + QStringLiteral("/codex"));
    if (withTerminal) {
      const QByteArray out = QFile::encodeName(record);
      writeExecutable(bin + QStringLiteral("/x-terminal-emulator"),
                      "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; echo ---; env; } > " + out +
                          ".tmp && mv " + out + ".tmp " + out + "\n");
    }
    home.writeConfigAndCache();
    writeBytes(home.path + QStringLiteral("/.env"), "HTTPS_PROXY=http://proxy.example:3128\n");
    home.writeConversation(kCodexCli);
    LauncherSettings settings;
    settings.serverBaseURL = gateway.baseURL();
    settings.isTrial = true;  // the loopback gateway on plain http is accepted
    settings.enableCorvaneSwitching = true;
    settings.configuredCodexHome = home.path;
    model = std::make_unique<LauncherViewModel>(settings, platform.services);
    model->codexSwitch().useHelper(kRealHelper);
  }

  // The test's bin, and of this machine only what the terminal script, the Codex CLI's launcher
  // and the test's sessions run: no terminal emulator the machine may have.
  [[nodiscard]] QString path() const {
    return bin + u':' +
           toolFolder(root.filePath(QStringLiteral("tools")),
                      {QStringLiteral("mv"), QStringLiteral("env"), QStringLiteral("node"),
                       QStringLiteral("tmux"), QStringLiteral("sh")});
  }

  [[nodiscard]] bool signIn() {
    gateway.seedAccount({{QStringLiteral("account"), kPhone},
                         {QStringLiteral("password"), QStringLiteral("secret1")}});
    model->session().setAccount(kPhone);
    model->session().checkAccountStatus(false);
    if (!QTest::qWaitFor([&] { return model->session().accountExists().has_value(); }, 10000))
      return false;
    model->session().setPassword(QStringLiteral("secret1"));
    model->session().submitAccount();
    return QTest::qWaitFor([&] { return model->session().loggedIn(); }, 10000);
  }

  // Presses the primary action and waits for the switch to end.
  [[nodiscard]] bool press() {
    model->codexSwitch().launchPreferredCodex();
    return QTest::qWaitFor([&] { return !model->codexSwitch().switchingCodexMode(); }, 120000);
  }

  [[nodiscard]] QString key() const { return model->session().apiKey().value_or(QString()); }
};

}  // namespace

class CliSwitchTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!codexCliInstalled()) QSKIP("the pinned Codex CLI is not installed");
    if (!tmuxInstalled()) QSKIP("no tmux");
  }

  // A session on the home blocks the switch and changes nothing; a session on another home does
  // not. Once it has ended the switch goes through: the app-server is stopped, the terminal gets
  // only CODEX_HOME, and Codex's next turn reaches the gateway with the account's key.
  void aSessionOnTheHomeBlocksTheSwitchUntilItEnds() {
    CliFixture fx(true, true);
    const ProcessEnvironment environment(fx.path(), true);
    const QString otherHome = fx.root.filePath(QStringLiteral("other-codex"));
    QVERIFY(QDir().mkpath(otherHome));
    TmuxSession session(fx.root.filePath(QStringLiteral("tmux-1")), fx.home.path);
    TmuxSession elsewhere(fx.root.filePath(QStringLiteral("tmux-2")), otherHome);
    QVERIFY(session.started() && elsewhere.started());
    CodexChild appServer(fx.home.path, {QStringLiteral("app-server")});
    QVERIFY(appServer.process().waitForStarted());
    QVERIFY(eventually([&] {
      const auto found = codexProcessesUsingHome(fx.home.path);
      return std::ranges::count_if(found,
                                   [](const CodexProcess& p) {
                                     return p.kind == CodexProcessKind::Interactive;
                                   }) >= 1 &&
             std::ranges::count_if(found, [](const CodexProcess& p) {
               return p.kind == CodexProcessKind::AppServer;
             }) >= 1;
    }));

    const HomeSnapshot before = switchedFiles(fx.home.path);
    QVERIFY(before.contains(QStringLiteral("config.toml")) &&
            before.contains(QStringLiteral(".env")));
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.press());
    QVERIFY2(fx.model->statusLine().text().startsWith(QStringLiteral("Codex 仍在终端中运行（pid ")),
             qPrintable(fx.model->statusLine().text()));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    const QStringList changed = snapshotDifferences(before, switchedFiles(fx.home.path));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QVERIFY(appServer.running());
    QVERIFY(!QFile::exists(fx.record));

    session.end();
    QVERIFY(eventually([&] {
      return std::ranges::none_of(codexProcessesUsingHome(fx.home.path), [](const auto& p) {
        return p.kind == CodexProcessKind::Interactive;
      });
    }));
    QVERIFY(fx.press());
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("已切换到 Corvane 线路，Codex 已在终端中打开"));
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    QVERIFY(QTest::qWaitFor([&] { return !appServer.running(); }, 10000));
    QVERIFY(!codexProcessesUsingHome(otherHome).empty());

    QVERIFY(eventually([&] { return QFile::exists(fx.record); }));
    const QString recorded = QString::fromUtf8(readBytes(fx.record));
    const QString key = fx.key();
    QVERIFY(!key.isEmpty());
    QVERIFY2(!recorded.contains(key), "the terminal got the key");
    const QStringList lines = recorded.split(u'\n');
    QCOMPARE(lines.mid(1, 4), (QStringList{QStringLiteral("-e"), QStringLiteral("/usr/bin/env"),
                                           QStringLiteral("CODEX_HOME=") + fx.home.path,
                                           fx.bin + QStringLiteral("/codex")}));
    QVERIFY(lines.contains(QStringLiteral("CODEX_HOME=") + fx.home.path));

    fx.gateway.clearRequests();
    QVERIFY(runCodexTurn(kCodexCli, fx.home.path));
    const QJsonArray turns = fx.gateway.requestsTo(QStringLiteral("/v1/responses"));
    QVERIFY(!turns.isEmpty());
    QCOMPARE(turns.last().toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer ") + key);
  }

  // Back to Codex's own login: a session on the home blocks it too; then the line is undone and
  // Codex opens in the terminal on the user's own login.
  void theNativeSwitchWaitsForSessionsAndOpensTheTerminal() {
    CliFixture fx(true, true);
    const ProcessEnvironment environment(fx.path(), true);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.press());
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    QVERIFY(eventually([&] { return QFile::exists(fx.record); }));
    QVERIFY(QFile::remove(fx.record));

    const HomeSnapshot before = switchedFiles(fx.home.path);
    QVERIFY(before.contains(QStringLiteral("config.toml")) &&
            before.contains(QStringLiteral(".env")));
    {
      TmuxSession session(fx.root.filePath(QStringLiteral("tmux")), fx.home.path);
      QVERIFY(session.started());
      QVERIFY(eventually([&] { return !codexProcessesUsingHome(fx.home.path).empty(); }));
      fx.model->codexSwitch().switchToNativeCodex();
      QVERIFY(
          QTest::qWaitFor([&] { return !fx.model->codexSwitch().switchingCodexMode(); }, 60000));
      QVERIFY2(
          fx.model->statusLine().text().startsWith(QStringLiteral("Codex 仍在终端中运行（pid ")),
          qPrintable(fx.model->statusLine().text()));
      QVERIFY(!fx.model->codexSwitch().useNativeCodex());
      const QStringList changed = snapshotDifferences(before, switchedFiles(fx.home.path));
      QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    }
    QVERIFY(eventually([&] { return codexProcessesUsingHome(fx.home.path).empty(); }));
    fx.model->codexSwitch().switchToNativeCodex();
    QVERIFY(QTest::qWaitFor([&] { return !fx.model->codexSwitch().switchingCodexMode(); }, 60000));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    QVERIFY(QTest::qWaitFor(
        [&] { return fx.model->statusLine().text() == QStringLiteral("Codex 已在终端中打开"); },
        20000));
    QVERIFY(!readBytes(fx.home.config()).contains("model_provider = \"corvane\""));
    QVERIFY(eventually([&] { return QFile::exists(fx.record); }));
    QVERIFY(!readBytes(fx.record).contains(fx.key().toUtf8()));
  }

  // A burst of presses opens one terminal, after the switch and on the line alike: the press
  // that opened one holds until the Codex session it started shows up (here none does, and the
  // wait ends at its bound), and every press meanwhile does nothing.
  void aBurstOfPressesOpensOneCodex() {
    CliFixture fx(true, true);
    const QString opens = fx.root.filePath(QStringLiteral("terminal-opens"));
    writeExecutable(fx.bin + QStringLiteral("/x-terminal-emulator"),
                    "#!/bin/sh\necho opened >> " + QFile::encodeName(opens) + "\n");
    const ProcessEnvironment environment(fx.path(), true);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    const auto burst = [&] {
      for (int press = 0; press < 4; ++press) {
        fx.model->codexSwitch().launchPreferredCodex();
        QTest::qWait(250);
      }
      return QTest::qWaitFor([&] { return !fx.model->codexSwitch().switchingCodexMode(); }, 120000);
    };
    QVERIFY(burst());  // the switch onto the line
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("已切换到 Corvane 线路，Codex 已在终端中打开"));
    QCOMPARE(readBytes(opens), QByteArray("opened\n"));
    QVERIFY(burst());  // on the line already
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("Codex 已在终端中打开"));
    QCOMPARE(readBytes(opens), QByteArray("opened\nopened\n"));
  }

  // Codex starts in the folder the user chose, as the Codex process's own folder shows: at first
  // ~/Codex, made then and kept as the folder last used; after a choice, that folder, which a
  // launcher started anew keeps.
  void codexStartsInTheChosenFolder() {
    CliFixture fx(true, true);
    // A terminal that runs its command where it was started, as a real one does: in tmux.
    const QString socket = fx.root.filePath(QStringLiteral("terminal.tmux"));
    writeExecutable(fx.bin + QStringLiteral("/x-terminal-emulator"),
                    "#!/bin/sh\nshift\nexec tmux -S '" + QFile::encodeName(socket) +
                        "' new-session -d -x 120 -y 40 \"$@\"\n");
    const ProcessEnvironment environment(fx.path(), true);
    const auto endTerminal = [&] {
      QProcess::execute(QStringLiteral("tmux"),
                        {QStringLiteral("-S"), socket, QStringLiteral("kill-server")});
      stopCodexAppServers(fx.home.path, std::chrono::seconds(2));
      return eventually([&] { return codexProcessesUsingHome(fx.home.path).empty(); });
    };
    // The folder of the Codex session the terminal runs.
    const auto codexFolder = [&] {
      QString folder;
      eventually([&] {
        for (const CodexProcess& codex : codexProcessesUsingHome(fx.home.path)) {
          if (codex.kind != CodexProcessKind::Interactive) continue;
          folder = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(codex.process.pid));
          return !folder.isEmpty();
        }
        return false;
      });
      return folder;
    };
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    const QString first = QDir::homePath() + QStringLiteral("/Codex");
    QCOMPARE(fx.model->codexSwitch().folder().path(), first);

    QVERIFY(fx.press());  // the switch onto the line
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("已切换到 Corvane 线路，Codex 已在终端中打开"));
    QCOMPARE(codexFolder(), first);
    QCOMPARE(fx.platform.defaultsStore->values.value(QStringLiteral("CorvaneCodexFolder")),
             QVariant(first));
    QVERIFY(endTerminal());

    const QString project = fx.root.filePath(QStringLiteral("projects/demo"));
    QVERIFY(QDir().mkpath(project));
    QVERIFY(fx.model->codexSwitch().folder().choose(project));
    QVERIFY(fx.press());  // on the line already
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("Codex 已在终端中打开"));
    QCOMPARE(codexFolder(), project);
    QVERIFY(endTerminal());

    // The next run of the launcher, on the same settings, starts Codex there too.
    LauncherSettings settings;
    settings.configuredCodexHome = fx.home.path;
    LauncherViewModel next(settings, fx.platform.services);
    QCOMPARE(next.codexSwitch().folder().path(), project);
  }

  // On the line already, with a gateway that does not answer: Codex still opens, and the status
  // warns that it cannot reach the line instead of reporting success.
  void anUnreachableLineIsWarnedOf() {
    CliFixture fx(true, true);
    const ProcessEnvironment environment(fx.path(), true);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.press());
    QVERIFY(eventually([&] { return QFile::exists(fx.record); }));
    QVERIFY(QFile::remove(fx.record));
    fx.gateway.addFault(
        {{QStringLiteral("path"), QStringLiteral("/v1/models")}, {QStringLiteral("drop"), true}});
    QVERIFY(fx.press());
    const QString status = fx.model->statusLine().text();
    QVERIFY2(status.startsWith(QStringLiteral(
                 "Codex 已在终端中打开，但 Corvane 线路暂时无法连接（无法连接服务：")),
             qPrintable(status));
    QVERIFY(status.endsWith(QStringLiteral("），Codex 会一直重连；请检查网络后重试")));
    QCOMPARE(fx.model->statusLine().kind(), StatusKind::Warning);
    QVERIFY(eventually([&] { return QFile::exists(fx.record); }));
  }

  // Starting Codex is a convenience: when it cannot be started the line stays switched and the
  // status says how to start Codex.
  void aSwitchThatCannotOpenCodexKeepsTheConfiguration_data() {
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("cli");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QString>("status");
    QTest::newRow("no terminal")
        << false << true << true
        << QStringLiteral(
               "已切换到 Corvane 线路，在终端运行 codex 即可使用（未能打开终端：未找到终端程序）");
    QTest::newRow("no display") << true << true << false
                                << QStringLiteral(
                                       "已切换到 Corvane 线路，在终端运行 codex "
                                       "即可使用（未能打开终端：没有图形界面，无法打开终端）");
    QTest::newRow("no Codex CLI")
        << true << false << true
        << QStringLiteral(
               "已切换到 Corvane 线路。未找到 Codex CLI，安装后在终端运行 codex 即可使用：npm "
               "install -g @openai/codex");
  }
  void aSwitchThatCannotOpenCodexKeepsTheConfiguration() {
    QFETCH(bool, terminal);
    QFETCH(bool, cli);
    QFETCH(bool, display);
    QFETCH(QString, status);
    CliFixture fx(terminal, cli);
    const ProcessEnvironment environment(fx.path(), display);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.press());
    QCOMPARE(fx.model->statusLine().text(), status);
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());
    QVERIFY(readBytes(fx.home.config()).contains("model_provider = \"corvane\""));
    QVERIFY(readBytes(fx.home.path + QStringLiteral("/.env")).contains(fx.key().toUtf8()));
    QVERIFY(!QFile::exists(fx.record));
  }

  // The oldest supported Codex CLI reads what the switch wrote from a home whose models cache a
  // newer Codex left (one it cannot read): the catalog is cut from that CLI's own list.
  void theOldestSupportedCliReadsWhatTheSwitchWrote() {
    if (!QFileInfo(kOldestCodexCli).isExecutable())
      QSKIP("the oldest supported Codex CLI is not installed (scripts/setup.sh)");
    CliFixture fx(true, true, kOldestCodexCli);
    const ProcessEnvironment environment(fx.path(), true);
    QVERIFY(readBytes(fx.home.path + QStringLiteral("/models_cache.json")).contains("0.177.3"));
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.press());
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("已切换到 Corvane 线路，Codex 已在终端中打开"));
    QVERIFY(!fx.model->codexSwitch().useNativeCodex());

    QProcess codex;
    QProcessEnvironment run;
    run.insert(QStringLiteral("PATH"), fx.path());
    run.insert(QStringLiteral("HOME"), fx.root.filePath(QStringLiteral("user-home")));
    run.insert(QStringLiteral("CODEX_HOME"), fx.home.path);
    codex.setProcessEnvironment(run);
    codex.start(kOldestCodexCli, {QStringLiteral("debug"), QStringLiteral("models")});
    QVERIFY(codex.waitForFinished(60000));
    QVERIFY2(codex.exitCode() == 0, codex.readAllStandardError().constData());
    QStringList listed;
    for (const QJsonValue& model :
         QJsonDocument::fromJson(codex.readAllStandardOutput()).object().value(u"models").toArray())
      listed.append(model.toObject().value(u"slug").toString());
    QCOMPARE(listed, (QStringList{QStringLiteral("gpt-5.6-sol"), QStringLiteral("gpt-5.6-terra"),
                                  QStringLiteral("gpt-5.5")}));
  }

  // A configuration the user's Codex cannot read is put back, and the status names that Codex and
  // what it said. Here a models cache that claims to be that version's own holds a value it does
  // not know.
  void aConfigurationTheUsersCodexCannotReadIsPutBack() {
    if (!QFileInfo(kOldestCodexCli).isExecutable())
      QSKIP("the oldest supported Codex CLI is not installed (scripts/setup.sh)");
    CliFixture fx(true, true, kOldestCodexCli);
    const ProcessEnvironment environment(fx.path(), true);
    QJsonDocument cache = QJsonDocument::fromJson(
        readBytes(kProjectFixtures + QStringLiteral("/codex/models_cache.json")));
    QJsonObject document = cache.object();
    document.insert(QStringLiteral("client_version"), QStringLiteral("0.140.0"));
    QJsonArray models = document.value(u"models").toArray();
    QJsonObject own = models.first().toObject();
    own.insert(QStringLiteral("slug"), QStringLiteral("gpt-5.5"));
    models.replace(0, own);
    document.insert(QStringLiteral("models"), models);
    writeBytes(fx.home.path + QStringLiteral("/models_cache.json"),
               QJsonDocument(document).toJson());
    const HomeSnapshot before = switchedFiles(fx.home.path);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.press());
    const QString status = fx.model->statusLine().text();
    QVERIFY2(status.startsWith(QStringLiteral(
                 "Codex CLI 0.140.0 未能读取新配置，已自动恢复原配置：Error: failed to parse "
                 "model_catalog_json path")),
             qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("unknown variant `audio`")), qPrintable(status));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    const QStringList changed = snapshotDifferences(before, switchedFiles(fx.home.path));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QVERIFY(!QFile::exists(fx.record));
  }

  // A Codex CLI older than the oldest supported one is named before anything changes.
  void anOlderCliIsToldBeforeAnythingChanges() {
    CliFixture fx(true, false);
    const QString package = fx.root.filePath(QStringLiteral("npm/lib/node_modules/@openai/codex"));
    QVERIFY(QDir().mkpath(package + QStringLiteral("/bin")));
    writeBytes(
        package + QStringLiteral("/package.json"),
        R"({"name": "@openai/codex", "version": "0.120.0", "bin": {"codex": "bin/codex.js"}})");
    writeExecutable(package + QStringLiteral("/bin/codex.js"),
                    "#!/bin/sh\necho 'codex-cli 0.120.0'\n");
    QVERIFY(
        QFile::link(package + QStringLiteral("/bin/codex.js"), fx.bin + QStringLiteral("/codex")));
    const ProcessEnvironment environment(fx.path(), true);
    const HomeSnapshot before = switchedFiles(fx.home.path);
    QVERIFY(fx.signIn());
    fx.model->windowFirstShown();
    QVERIFY(fx.press());
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("Codex CLI 0.120.0 过旧，请先升级：npm install -g @openai/codex"));
    QVERIFY(fx.model->codexSwitch().useNativeCodex());
    const QStringList changed = snapshotDifferences(before, switchedFiles(fx.home.path));
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u' ')));
    QVERIFY(!QFile::exists(fx.record));
  }

  // The service card's row: the CLI and its version, or the command that installs it.
  void theServiceCardNamesTheCli() {
    for (const bool cli : {true, false}) {
      CliFixture fx(false, cli);
      const ProcessEnvironment environment(fx.path(), false);
      QVERIFY(fx.model->codexIsCli());
      fx.model->windowFirstShown();
      QVERIFY(QTest::qWaitFor(
          [&] { return fx.model->installer().desktopStatus() != QStringLiteral("检测中…"); },
          20000));
      QCOMPARE(fx.model->installer().desktopInstalled(), cli);
      if (cli) {
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^已安装 · Codex CLI \d+\.\d+)"))
                     .match(fx.model->installer().desktopStatus())
                     .hasMatch(),
                 qPrintable(fx.model->installer().desktopStatus()));
      } else {
        QCOMPARE(fx.model->installer().desktopStatus(),
                 QStringLiteral("未安装 Codex CLI · 安装命令：npm install -g @openai/codex"));
      }
    }
  }
};

QTEST_GUILESS_MAIN(CliSwitchTest)
#include "cli_switch_test.moc"
