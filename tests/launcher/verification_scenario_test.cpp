// The three verification scenarios, black box: a copy of the built bundle with its own Info.plist
// (a verification build naming a sandbox Codex home and a stand-in desktop) started offscreen;
// the test reads the result file the run leaves in the Codex home.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "codex_home.h"
#include "stand_in_desktop.h"
#include "test_dir.h"

using namespace corvane::launcher::test;

namespace {

// The ampersand is replaced first. In the other order, the ampersand that belongs to the escape of
// "<" would itself be escaped and the reader would get the wrong text back.
QString plistString(const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
      .replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  return QStringLiteral("<string>") + escaped + QStringLiteral("</string>");
}

// A bundle copy in `dir` whose Info.plist runs `scenario`.
QString verificationBundle(const QTemporaryDir& dir, const QString& scenario,
                           const QString& codexHome, const QString& desktop) {
  // `dir` must not hold a Corvane.app yet: cp -R onto an existing folder would put the copy inside
  // it, and the paths built from `bundle` would miss it.
  const QString bundle = dir.filePath(QStringLiteral("Corvane.app"));
  QProcess copy;
  copy.start(QStringLiteral("cp"),
             {QStringLiteral("-R"), QStringLiteral(CORVANE_BUNDLE_DIR), bundle});
  // A cp that does not start, runs past 30 s or ends with an error yields an empty string, which
  // scenarios() checks before it starts anything.
  if (!copy.waitForFinished(30000) || copy.exitCode() != 0) return {};
  // Keys and values alternate in the dict. The texts pass through plistString() because paths may
  // hold characters that XML reserves; the server address is on loopback, so it names no outside
  // host.
  const QString plist =
      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") +
      QStringLiteral("<key>CorvaneServerURL</key>") +
      plistString(QStringLiteral("http://127.0.0.1:9")) +
      QStringLiteral("<key>CorvaneIsolatedVerification</key><true/>") +
      QStringLiteral("<key>CorvaneEnableKeyMode</key><false/>") +
      QStringLiteral("<key>CorvaneVerificationScenario</key>") + plistString(scenario) +
      QStringLiteral("<key>CorvaneCodexHome</key>") + plistString(codexHome) +
      QStringLiteral("<key>CorvaneDesktopAppPath</key>") + plistString(desktop) +
      QStringLiteral("</dict></plist>\n");
  // Goes into the copy, so the built bundle stays as it was and every row starts from the same
  // one.
  writeBytes(bundle + QStringLiteral("/Contents/Info.plist"), plist.toUtf8());
  return bundle;
}

}  // namespace

// Qt Test calls scenarios() once for each row that scenarios_data() adds, pairing the two by the
// _data suffix. Each run builds its own folders, Codex home and bundle, so the rows do not depend
// on each other.
class VerificationScenarioTest : public QObject {
  Q_OBJECT

 private slots:
  // The column names and types must match the QFETCH lines in scenarios(). An empty `record`
  // stands for a run that must leave no result file; otherwise it is the exact line expected
  // there.
  void scenarios_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("desktopPresent");
    QTest::addColumn<bool>("startsInGatewayMode");
    QTest::addColumn<QString>("record");
    QTest::newRow("configure-launch-success") << QStringLiteral("configure-launch-success") << true
                                              << false << QStringLiteral("launch_success");
    QTest::newRow("rollback-missing-desktop") << QStringLiteral("rollback-missing-desktop") << false
                                              << false << QStringLiteral("rollback_pass");
    QTest::newRow("switch-native") << QStringLiteral("switch-native") << true << true
                                   << QStringLiteral("native_switch_success");
    QTest::newRow("unknown scenario writes nothing")
        << QStringLiteral("no-such-scenario") << true << false << QString();
  }

  void scenarios() {
    QFETCH(QString, scenario);
    QFETCH(bool, desktopPresent);
    QFETCH(bool, startsInGatewayMode);
    QFETCH(QString, record);
    StandInFolder standIns;
    TestDir dir;
    const CodexHomeFiles home{dir.filePath(QStringLiteral("codex"))};
    home.writeConfigAndCache();
    // Taken before the managed block is put in front, so it is the plain config that the rollback
    // row has to get back byte for byte.
    const QByteArray before = readBytes(home.config());
    if (startsInGatewayMode) {
      // The block goes ahead of the existing content because in TOML a key that follows a table
      // header belongs to that table, while model_provider has to stay at the top level.
      writeBytes(home.config(),
                 "# >>> corvane top managed start\nmodel_provider = \"corvane\"\n"
                 "# <<< corvane top managed end\n" +
                     before);
    }
    // Without a desktop the plist still names a full path, but one where this test creates
    // nothing, so the launcher meets a missing app rather than a missing setting.
    const QString desktop =
        desktopPresent ? standIns.createApp(QStringLiteral("Applications"), StandInOptions{})
                       : standIns.path() + QStringLiteral("/Applications/Codex.app");
    const QString bundle = verificationBundle(dir, scenario, home.path, desktop);
    QVERIFY(!bundle.isEmpty());

    QProcess app;
    // The launcher's output lands in the test's own log, where it helps to explain a failed row.
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(bundle + QStringLiteral("/Contents/MacOS/Corvane"));
    QVERIFY(app.waitForStarted(10000));
    const QString result = home.path + QStringLiteral("/corvane-verification-result.txt");
    if (record.isEmpty()) {
      // Nothing signals that a file will not come, so this row gives the launcher a fixed 3 s and
      // then looks.
      QTest::qWait(3000);
      QVERIFY(!QFileInfo::exists(result));
    } else {
      // Empty text and the "scenario_started" line both mean that the run is still going. Whatever
      // else appears ends the wait, so a record of failure is compared at once instead of after 90
      // s.
      const bool finished = QTest::qWaitFor(
          [&] {
            const QByteArray text = readBytes(result);
            return !text.isEmpty() && text != "scenario_started\n";
          },
          90000);
      // On a timeout the message shows how far the run got.
      QVERIFY2(finished, readBytes(result).constData());
      QCOMPARE(readBytes(result), record.toUtf8() + '\n');
    }
    // The launcher is stopped before the config is examined, so that it is not still writing. It
    // gets 10 s to end by itself, then it is killed.
    app.terminate();
    if (!app.waitForFinished(10000)) app.kill();

    if (record == QStringLiteral("rollback_pass")) QCOMPARE(readBytes(home.config()), before);
    if (record == QStringLiteral("launch_success")) {
      QVERIFY(readBytes(home.config()).contains("model_provider = \"corvane\""));
      // The token may be stored in the config or in the .env file beside it; either place
      // satisfies the row.
      QVERIFY(readBytes(home.config()).contains("sandbox-probe-token-value") ||
              readBytes(home.path + QStringLiteral("/.env")).contains("sandbox-probe-token-value"));
    }
    if (record == QStringLiteral("native_switch_success")) {
      // Searches for the bare word, so a leftover marker comment fails the row just as a leftover
      // provider line does.
      QVERIFY(!readBytes(home.config()).contains("corvane"));
    }
  }
};

// Runs the test on a QCoreApplication, which is enough because the windows belong to the launcher
// process.
QTEST_GUILESS_MAIN(VerificationScenarioTest)
#include "verification_scenario_test.moc"
