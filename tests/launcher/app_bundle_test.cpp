// The built application bundle, run as a user would start it: a copy of Corvane.app with its own
// binary Info.plist names the service; a session stored in the (private, real) keychain by an
// earlier run is restored at start-up, and the window is drawn offscreen. The settings it writes
// are private, and the running process is not dumpable and has no core limit.
#include <grp.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "devgateway_server.h"
#include "platform/keychain_qtkeychain.h"
#include "platform/process_table_linux.h"
#include "platform/user_defaults_settings.h"
#include "service/session_store.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

const QString kPhone = QStringLiteral("13800138000");

// Writes `entries` (string values, plus Booleans) as a binary property list.
bool writeBinaryInfoPlist(const QString& path, const QList<QPair<QString, QVariant>>& entries) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : entries) {
    plist_t node = value.typeId() == QMetaType::Bool
                       ? plist_new_bool(value.toBool() ? 1 : 0)
                       : plist_new_string(value.toString().toUtf8().constData());
    plist_dict_set_item(dict, key.toUtf8().constData(), node);
  }
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &data, &length);
  plist_free(dict);
  QFile file(path);
  const bool written = data != nullptr && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(data, length) == static_cast<qint64>(length);
  std::free(data);
  return written;
}

bool copyTree(const QString& from, const QString& to) {
  QProcess copy;
  copy.start(QStringLiteral("cp"), {QStringLiteral("-R"), from, to});
  return copy.waitForFinished(30000) && copy.exitCode() == 0;
}

// A copy of the built bundle in `dir` whose binary Info.plist names the service and the Codex
// home of a trial build; empty when it could not be made.
QString bundleCopy(const TestDir& dir, const QString& serverURL, const QString& codexHome) {
  const QString bundle = dir.filePath(QStringLiteral("Corvane.app"));
  if (!copyTree(QStringLiteral(CORVANE_BUNDLE_DIR), bundle)) return {};
  if (!writeBinaryInfoPlist(
          bundle + QStringLiteral("/Contents/Info.plist"),
          {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.corvane.launcher")},
           {QStringLiteral("CorvaneServerURL"), serverURL},
           {QStringLiteral("CorvaneTrialMode"), true},
           {QStringLiteral("CorvaneEnableKeyMode"), true},
           {QStringLiteral("CorvaneCodexHome"), codexHome}}))
    return {};
  return bundle;
}

// The permission bits of `path`, or -1.
int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// The "Max core file size" line of a process, white space simplified: "Max core file size 0 0
// bytes" once its limit is 0, soft and hard.
QString coreLimitLine(qint64 pid) {
  QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
  if (!limits.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : limits.readAll().split('\n')) {
    if (line.startsWith("Max core file size")) return QString::fromLatin1(line.simplified());
  }
  return {};
}

}  // namespace

class AppBundleTest : public QObject {
  Q_OBJECT

 private slots:
  void bundleLayout() {
    const QString contents = QStringLiteral(CORVANE_BUNDLE_DIR) + QStringLiteral("/Contents");
    QVERIFY(QFileInfo(contents + QStringLiteral("/MacOS/Corvane")).isExecutable());
    QVERIFY(QFileInfo(contents + QStringLiteral("/Resources/corvane-helper")).isExecutable());
    QVERIFY(QFileInfo::exists(contents + QStringLiteral("/Info.plist")));
    // The bundled helper is the real one: it answers an unknown command with its usage error.
    QProcess helper;
    helper.start(contents + QStringLiteral("/Resources/corvane-helper"),
                 {QStringLiteral("no-such-command")});
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitCode(), 1);
  }

  void startsFromItsOwnInfoPlistAndRestoresTheSession() {
    DevGatewayServer gateway;
    QVERIFY2(gateway.isRunning(), qPrintable(gateway.failure()));
    gateway.seedAccount({{QStringLiteral("account"), kPhone},
                         {QStringLiteral("password"), QStringLiteral("secret1")},
                         {QStringLiteral("username"), QStringLiteral("小王")},
                         {QStringLiteral("balance"), 42.5}});
    // A session as an earlier run leaves it: the token in the keychain, the number in the
    // launcher's user defaults.
    const auto login = gateway.call("POST", QStringLiteral("/launcher/login"),
                                    R"({"account":"13800138000","password":"secret1"})");
    QCOMPARE(login.status, 200);
    const QString token = QJsonDocument::fromJson(login.body)
                              .object()
                              .value(QStringLiteral("access_token"))
                              .toString();
    QtKeychain keychain;
    SettingsUserDefaults defaults;
    SessionStore store(keychain, defaults);
    store.saveToken(token, kPhone);
    QVERIFY(QTest::qWaitFor(
        [&] {
          std::optional<QString> found;
          bool done = false;
          store.loadToken(kPhone, [&](std::optional<QString> value) {
            found = std::move(value);
            done = true;
          });
          if (!QTest::qWaitFor([&] { return done; }, 10000)) return false;
          return found == token;
        },
        20000));
    gateway.clearRequests();

    TestDir dir;
    QVERIFY(dir.isValid());
    const QString codexHome = dir.filePath(QStringLiteral("codex-home"));
    const QString bundle = bundleCopy(dir, gateway.baseURL(), codexHome);
    QVERIFY(!bundle.isEmpty());

    const QString screenshot = dir.filePath(QStringLiteral("window.png"));
    // A screen with room for the window at its ideal size (the first window fits the screen).
    const QString screen = dir.filePath(QStringLiteral("screen.json"));
    QFile screenFile(screen);
    QVERIFY(screenFile.open(QIODevice::WriteOnly));
    screenFile.write(R"({"screens": [{"name": "screen", "width": 1920, "height": 1080}]})");
    screenFile.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + screen);
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(bundle + QStringLiteral("/Contents/MacOS/Corvane"),
              {QStringLiteral("--screenshot"), screenshot, QStringLiteral("--screenshot-delay"),
               QStringLiteral("3000")});
    QVERIFY(app.waitForFinished(60000));
    const QByteArray output = app.readAll();
    QVERIFY2(app.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("screenshot saved to"), output.constData());

    const QImage image(screenshot);
    QCOMPARE(image.size(), QSize(1120, 840));
    const QJsonArray me = gateway.requestsTo(QStringLiteral("/launcher/me"));
    QVERIFY2(!me.isEmpty(), "the launcher did not restore the saved session");
    QCOMPARE(me[0].toObject().value(QStringLiteral("authorization")).toString(),
             QStringLiteral("Bearer ") + token);
    // Nothing was written into a Codex home by merely starting.
    QVERIFY(!QFileInfo::exists(codexHome));
    // The settings it wrote hold the phone number: for the user alone.
    const QString settings = QSettings().fileName();
    QVERIFY2(modeOf(settings) == 0600, qPrintable(QString::number(modeOf(settings), 8)));
  }

  // The token in the running launcher's memory goes into no core file and is closed to other
  // processes of the user: its core limit is 0, soft and hard, and it is not dumpable, which the
  // kernel shows by handing the files in its /proc folder to root. Run by root, the test starts the
  // launcher as nobody, so that the owner tells.
  void runningLauncherIsNotDumpable() {
    TestDir dir;
    QVERIFY(dir.isValid());
    const bool asNobody = ::getuid() == 0;
    const uid_t nobody = 65534;
    // Readable by the launcher's user; its own home, runtime and settings folders.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString bundle = bundleCopy(dir, QStringLiteral("http://127.0.0.1:9"),
                                      dir.filePath(QStringLiteral("home/codex-home")));
    QVERIFY(!bundle.isEmpty());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString runtime = dir.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(runtime));
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    if (asNobody) {
      for (const QString& folder : {home, runtime})
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody, nobody), 0);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      environment.remove(QString::fromLatin1(name));

    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setProcessEnvironment(environment);
    app.setWorkingDirectory(home);
    if (asNobody) {
      app.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
          ::_exit(126);
      });
    }
    app.start(bundle + QStringLiteral("/Contents/MacOS/Corvane"),
              {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("home/window.png")),
               QStringLiteral("--screenshot-delay"), QStringLiteral("60000")});
    QVERIFY(app.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
      if (app.state() == QProcess::NotRunning) return;
      app.kill();
      app.waitForFinished(10000);
    });
    const qint64 pid = app.processId();
    // Lowered first thing in main, with the dumpable flag just before.
    const bool lowered = QTest::qWaitFor(
        [&] {
          return coreLimitLine(pid) == QStringLiteral("Max core file size 0 0 bytes") ||
                 app.state() == QProcess::NotRunning;
        },
        20000);
    if (asNobody && app.state() == QProcess::NotRunning && app.exitCode() == 126)
      QSKIP("the launcher cannot be started as nobody here (no CAP_SETUID)");
    QVERIFY2(lowered && app.state() == QProcess::Running,
             qPrintable(coreLimitLine(pid) + u'\n' + QString::fromLocal8Bit(app.readAll())));

    const std::optional<uid_t> user = processUser(static_cast<pid_t>(pid));
    QVERIFY(user.has_value());
    QVERIFY2(*user != 0, "the launcher runs as root: its /proc owner tells nothing");
    struct stat entry {};
    QCOMPARE(
        ::stat(QFile::encodeName(QStringLiteral("/proc/%1/status").arg(pid)).constData(), &entry),
        0);
    QVERIFY2(entry.st_uid == 0,
             qPrintable(QStringLiteral("/proc/%1/status belongs to %2, the launcher's "
                                       "own user: it is dumpable")
                            .arg(pid)
                            .arg(entry.st_uid)));
  }
};

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // The same settings location as the launcher's own.
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
  AppBundleTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "app_bundle_test.moc"
