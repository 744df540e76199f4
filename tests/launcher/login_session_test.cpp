// The launcher only ever sees and quits what runs in its own user's login session: the rule that
// tells sessions apart, and real stand-in applications, app-servers and Codex CLI processes
// started in this session, in another login of this user and (as root) as another user.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <algorithm>

#include "codex/process_control.h"
#include "platform/codex_processes_linux.h"
#include "platform/detached_process.h"
#include "platform/login_session_linux.h"
#include "platform/process_table_linux.h"
#include "platform/running_applications_linux.h"
#include "stand_in_desktop.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

Q_DECLARE_METATYPE(corvane::launcher::LoginSession)

namespace {

// The user the other-user cases run as.
constexpr uid_t kNobody = 65534;

LoginSession session(uid_t user, const char* bus, const char* runtime) {
  return {user, QByteArray(bus), QByteArray(runtime)};
}

// This process's environment as another login of the same user has it: its own runtime folder
// and session bus.
QProcessEnvironment anotherLogin(const QString& folder) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/other-run"));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + folder + QStringLiteral("/other-run/bus"));
  return environment;
}

// Lets another user enter the folder and run what is in it.
bool openToOtherUsers(const QString& folder) {
  return ::chmod(QFile::encodeName(folder).constData(), 0755) == 0;
}

bool waitForProcess(const QString& script) {
  return QTest::qWaitFor([&] { return !StandInFolder::processesRunning(script).empty(); }, 15000);
}

// Tests of real processes compare this session with others: outside the private session of
// tests/launcher/private_session.sh this process may have no session markers at all, and the
// system's list would hold the developer's own applications.
bool inPrivateSession() {
  return !qEnvironmentVariableIsEmpty("CORVANE_PRIVATE_SESSION");
}

std::vector<pid_t> sorted(std::vector<pid_t> pids) {
  std::ranges::sort(pids);
  return pids;
}

}  // namespace

class LoginSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void sameLoginSession_data() {
    QTest::addColumn<LoginSession>("ours");
    QTest::addColumn<LoginSession>("theirs");
    QTest::addColumn<bool>("same");
    const auto ours = session(1000, "unix:path=/run/user/1000/bus", "/run/user/1000");
    QTest::newRow("the same markers") << ours << ours << true;
    QTest::newRow("another user with the same markers")
        << ours << session(1001, "unix:path=/run/user/1000/bus", "/run/user/1000") << false;
    QTest::newRow("another bus") << ours << session(1000, "unix:path=/tmp/bus", "/run/user/1000")
                                 << false;
    QTest::newRow("another runtime folder")
        << ours << session(1000, "unix:path=/run/user/1000/bus", "/tmp/run") << false;
    QTest::newRow("their bus unknown, the runtime folder shared")
        << ours << session(1000, "", "/run/user/1000") << true;
    QTest::newRow("their bus unknown, another runtime folder")
        << ours << session(1000, "", "/tmp/run") << false;
    QTest::newRow("our runtime folder unknown, another bus")
        << session(1000, "unix:path=/run/user/1000/bus", "")
        << session(1000, "unix:path=/tmp/bus", "/run/user/1000") << false;
    QTest::newRow("no marker on their side: the user decides")
        << ours << session(1000, "", "") << true;
    QTest::newRow("no marker on our side: the user decides")
        << session(1000, "", "") << ours << true;
    QTest::newRow("no marker on our side, another user")
        << session(0, "", "") << session(1000, "", "") << false;
    QTest::newRow("root without markers, root with them")
        << session(0, "", "") << session(0, "unix:path=/tmp/bus", "/tmp/run") << true;
  }

  void sameLoginSession() {
    QFETCH(LoginSession, ours);
    QFETCH(LoginSession, theirs);
    QFETCH(bool, same);
    QCOMPARE(corvane::launcher::sameLoginSession(ours, theirs), same);
  }

  // Only the exact names count; a value keeps every byte after the first "=".
  void markersFromTheEnvironment() {
    const QByteArray environment =
        QByteArrayList{"XDG_RUNTIME_DIR_OLD=/old", "MY_XDG_RUNTIME_DIR=/mine",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/b,guid=a=b",
                       "XDG_RUNTIME_DIR=/run/user/7", ""}
            .join('\0');
    QCOMPARE(loginSessionOf(7, environment),
             session(7, "unix:path=/run/b,guid=a=b", "/run/user/7"));
    QCOMPARE(loginSessionOf(7, QByteArray()), session(7, "", ""));
    // This process's own listing matches the session it believes it is in.
    const auto own = processLoginSession(::getpid());
    QVERIFY(own.has_value());
    QVERIFY(corvane::launcher::sameLoginSession(currentLoginSession(), *own));
    QVERIFY(inLoginSession(::getpid(), currentLoginSession()));
    QVERIFY(ofCurrentUser(::getpid()));
  }

  // A switch quits Codex in this session only: a Codex started in another login of this user,
  // or by another user, is neither listed nor signalled, and survives.
  void theSwitchQuitsOnlyThisSessionsCodex() {
    if (!inPrivateSession())
      QSKIP("needs the private session of tests/launcher/private_session.sh");
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const bool asRoot = ::getuid() == 0;
    if (asRoot) QVERIFY(openToOtherUsers(folder.path()));
    const StandInOptions options;
    const QString here = folder.createApp(QStringLiteral("here"), options);
    const QString elsewhere = folder.createApp(QStringLiteral("elsewhere"), options);
    const QString otherUser = folder.createApp(QStringLiteral("other-user"), options);
    QVERIFY(!here.isEmpty() && !elsewhere.isEmpty() && !otherUser.isEmpty());

    QVERIFY(!StandInFolder::start(here, options));
    QVERIFY(!StandInFolder::start(elsewhere, options, anotherLogin(folder.path())));
    QVERIFY(StandInFolder::waitForStart(here) && StandInFolder::waitForStart(elsewhere));
    QStringList survivors{elsewhere};
    if (asRoot) {
      // Exactly this session's environment: only the user tells it apart.
      QVERIFY(!StandInFolder::start(otherUser, options, QProcessEnvironment::systemEnvironment(),
                                    kNobody));
      QVERIFY(waitForProcess(StandInFolder::executableOf(otherUser, options)));
      survivors.append(otherUser);
    } else {
      qInfo("not root: no process of another user can be started; that case is left out");
    }

    const auto system = std::make_shared<LinuxRunningApplications>();
    QStringList listed;
    for (const RunningApplication& application : system->applications())
      listed.append(application.bundlePath.value_or(QString()));
    QCOMPARE(listed, QStringList{here});

    // A normal build's rules: every Codex.app of the session is quit.
    const ProcessControl control(LauncherSettings{}, system);
    const auto scriptsOf = [&](const QString& bundle) {
      const QString script = StandInFolder::executableOf(bundle, options);
      return std::pair(script, StandInFolder::processesRunning(script));
    };
    const auto [hereScript, herePids] = scriptsOf(here);
    QVERIFY(!herePids.empty());
    QCOMPARE(control.prepareForConfigEdit(), std::nullopt);
    QVERIFY(QTest::qWaitFor([&] { return !StandInFolder::anyStillRunning(herePids, hereScript); },
                            5000));
    for (const QString& bundle : survivors) {
      const auto [script, pids] = scriptsOf(bundle);
      QVERIFY2(!pids.empty(), qPrintable(bundle + QStringLiteral(" was ended")));
    }
  }

  // The app-servers of a desktop candidate are this session's only.
  void appServersOfThisSessionOnly() {
    if (!inPrivateSession())
      QSKIP("needs the private session of tests/launcher/private_session.sh");
    if (nativeCodexBinary().isEmpty())
      QSKIP("the native Codex CLI is not installed (scripts/setup.sh installs it)");
    StandInFolder folder;
    QVERIFY(folder.isValid());
    StandInOptions options;
    options.startsAppServer = true;
    const QString here = folder.createApp(QStringLiteral("here"), options);
    const QString elsewhere = folder.createApp(QStringLiteral("elsewhere"), options);
    QVERIFY(!here.isEmpty() && !elsewhere.isEmpty());
    QVERIFY(!StandInFolder::start(here, options));
    QVERIFY(!StandInFolder::start(elsewhere, options, anotherLogin(folder.path())));
    for (const QString& bundle : {here, elsewhere})
      QVERIFY(waitForProcess(StandInFolder::appServerOf(bundle)));
    const auto hereServers = StandInFolder::processesRunning(StandInFolder::appServerOf(here));
    const auto elsewhereServers =
        StandInFolder::processesRunning(StandInFolder::appServerOf(elsewhere));

    const auto system = std::make_shared<LinuxRunningApplications>();
    LauncherSettings settings;
    settings.configuredDesktopApp = here;
    const ProcessControl hereControl(settings, system);
    settings.configuredDesktopApp = elsewhere;
    const ProcessControl elsewhereControl(settings, system);
    std::vector<pid_t> listed;
    for (const qint32 pid : hereControl.runningAppServerPIDs())
      listed.push_back(pid);
    QCOMPARE(sorted(listed), sorted(hereServers));
    QVERIFY(elsewhereControl.runningAppServerPIDs().empty());

    elsewhereControl.terminateAppServer();
    QVERIFY(
        StandInFolder::anyStillRunning(elsewhereServers, StandInFolder::appServerOf(elsewhere)));
  }

  // The Codex CLI sessions that hold up a switch are this user's: another user's Codex on the
  // same home (a shared folder) is not listed.
  void codexCliProcessesOfThisUserOnly() {
    if (::getuid() != 0) QSKIP("not root: no process of another user can be started");
    StandInFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(openToOtherUsers(folder.path()));
    const QString home = folder.path() + QStringLiteral("/codex-home");
    QVERIFY(QDir().mkpath(home));
    // A program named codex that waits: a Codex session by its name and arguments.
    const QString codex = folder.path() + QStringLiteral("/bin/codex");
    QVERIFY(QDir().mkpath(folder.path() + QStringLiteral("/bin")));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), codex));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CODEX_HOME"), home);
    QVERIFY(!startDetachedAsUser(kNobody, codex, environment, {QStringLiteral("600")}));
    QVERIFY(QTest::qWaitFor(
        [&] {
          for (const pid_t pid : processIDs())
            if (processExecutable(pid) == codex && processUser(pid) == kNobody) return true;
          return false;
        },
        15000));
    QVERIFY(codexProcessesUsingHome(home).empty());

    QVERIFY(!startDetachedProcess(codex, environment, {QStringLiteral("600")}));
    QVERIFY(QTest::qWaitFor([&] { return codexProcessesUsingHome(home).size() == 1; }, 15000));
    const CodexProcess mine = codexProcessesUsingHome(home).front();
    QCOMPARE(processUser(mine.process.pid), std::optional(::getuid()));
    QCOMPARE(mine.kind, CodexProcessKind::Interactive);
  }
};

QTEST_GUILESS_MAIN(LoginSessionTest)
#include "login_session_test.moc"
