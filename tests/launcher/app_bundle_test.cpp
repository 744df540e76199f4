// The built application bundle, run as a user would start it: a copy of Corvane.app with its own
// binary Info.plist names the service; a session stored in the (private, real) keychain by an
// earlier run is restored at start-up, and the window is drawn offscreen.
#include <plist/plist.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "devgateway_server.h"
#include "platform/keychain_qtkeychain.h"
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
    const QString bundle = dir.filePath(QStringLiteral("Corvane.app"));
    QVERIFY(copyTree(QStringLiteral(CORVANE_BUNDLE_DIR), bundle));
    const QString codexHome = dir.filePath(QStringLiteral("codex-home"));
    QVERIFY(writeBinaryInfoPlist(
        bundle + QStringLiteral("/Contents/Info.plist"),
        {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.corvane.launcher")},
         {QStringLiteral("CorvaneServerURL"), gateway.baseURL()},
         {QStringLiteral("CorvaneTrialMode"), true},
         {QStringLiteral("CorvaneEnableKeyMode"), true},
         {QStringLiteral("CorvaneCodexHome"), codexHome}}));

    const QString screenshot = dir.filePath(QStringLiteral("window.png"));
    QProcess app;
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
