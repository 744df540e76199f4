// The Codex Desktop installer's release against devgateway on 127.0.0.1: the installed bundle and
// its version, the release check and its failures, the update sheet's offer, and the lookup of an
// installer already in Downloads.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "download_fixture.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

// Drives the installer object of a launcher model and checks what a user would see of it: the
// status line, the update offer and the files in Downloads. A test builds a DownloadFixture, signs
// in where a session is needed, shapes the gateway's answer with a fault or a changed release,
// starts a check or download, and waits for the outcome before comparing. Counting the installer
// requests that reached the gateway shows whether a step fetched the file or managed without it.
// The folder for temporaries is shared by the whole run, so the hooks around the tests redirect it
// first and inspect it afterwards.
class DesktopReleaseTest : public QObject {
  Q_OBJECT

 private slots:
  // Must succeed before the first test: when a check fails in initTestCase, Qt Test runs none of
  // the test functions.
  void initTestCase() { QVERIFY(temporaries_.redirect()); }
  // Runs after every data row, when the row's local fixture has already been destroyed, so what is
  // still listed here outlived its owner. The names go into the failure message.
  void cleanup() {
    QVERIFY2(temporaries_.left().isEmpty(), qPrintable(temporaries_.left().join(u", ")));
  }

  void installedDesktop_data() {
    QTest::addColumn<QString>("bundle");        // empty: no bundle on disk
    QTest::addColumn<QByteArray>("infoPlist");  // empty: none
    QTest::addColumn<QString>("desktopStatus");
    QTest::addColumn<QString>("version");  // empty: absent
    // A template: a row copies it and replaces %1, so the constant itself stays unchanged for the
    // next row.
    const QByteArray plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleShortVersionString</key><string>%1</string></dict></plist>\n";
    QTest::newRow("none") << QString() << QByteArray() << QStringLiteral("未安装官方桌面端")
                          << QString();
    QTest::newRow("Codex.app with a version")
        << QStringLiteral("Codex.app") << QByteArray(plist).replace("%1", "26.3.1")
        << QStringLiteral("已安装 · Codex") << QStringLiteral("26.3.1");
    // Just the last suffix is dropped for display: My.Codex.app gives My.Codex, where cutting at
    // the first dot would give My.
    QTest::newRow("dotted name, no Info.plist") << QStringLiteral("My.Codex.app") << QByteArray()
                                                << QStringLiteral("已安装 · My.Codex") << QString();
    // The version key is present but its string is empty, which must count as no version at all.
    // The bundle is still reported as installed.
    QTest::newRow("empty version")
        << QStringLiteral("ChatGPT.app") << QByteArray(plist).replace("%1", "")
        << QStringLiteral("已安装 · ChatGPT") << QString();
  }

  void installedDesktop() {
    QFETCH(QString, bundle);
    QFETCH(QByteArray, infoPlist);
    QFETCH(QString, desktopStatus);
    QFETCH(QString, version);
    TestDir apps;
    LauncherSettings settings = DownloadFixture::trial();
    // Without a bundle the setting still names Codex.app, which is then never created, so the row
    // covers a configured path with nothing behind it.
    settings.configuredDesktopApp =
        apps.filePath(bundle.isEmpty() ? QStringLiteral("Codex.app") : bundle);
    if (!bundle.isEmpty()) {
      // A Contents folder is enough for these rows; no program is put into the bundle, so
      // detection must not depend on one.
      QVERIFY(QDir().mkpath(*settings.configuredDesktopApp + QStringLiteral("/Contents")));
      if (!infoPlist.isEmpty()) {
        QVERIFY(writeFile(*settings.configuredDesktopApp + QStringLiteral("/Contents/Info.plist"),
                          infoPlist));
      }
    }
    DownloadFixture fx(settings);
    // Building the model does not look for the desktop yet. The results are compared right after
    // checkDesktop() without waiting, so that call has to finish its work before it returns.
    QCOMPARE(fx.model->installer().desktopStatus(), QStringLiteral("检测中…"));
    fx.model->installer().checkDesktop();
    QCOMPARE(fx.model->installer().desktopInstalled(), !bundle.isEmpty());
    QCOMPARE(fx.model->installer().desktopStatus(), desktopStatus);
    // Compares against a disengaged optional, so an optional holding an empty string would fail
    // here.
    QCOMPARE(fx.model->installer().installedDesktopVersion(),
             version.isEmpty() ? std::nullopt : std::optional<QString>(version));
  }

  void needsASession() {
    DownloadFixture fx;
    fx.model->installer().checkDesktopUpdate();
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("请先登录"));
    fx.model->installer().downloadDesktop();
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("请先登录"));
    // Keeps the event loop running for a moment, so that a request sent in spite of the missing
    // session would reach the gateway before the count is taken.
    QTest::qWait(200);
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/desktop-release")).size(), 0);
  }

  void releaseNotAvailable_data() {
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("status");
    const QString fallback = QStringLiteral("暂时没有可下载的安装包，请联系作者");
    QTest::newRow("service message")
        << QJsonObject{{QStringLiteral("status"), 503},
                       {QStringLiteral("body"),
                        QJsonObject{{QStringLiteral("detail"), QStringLiteral("维护中")}}}}
        << QStringLiteral("维护中");
    QTest::newRow("no version") << QJsonObject{{QStringLiteral("omit"),
                                                QJsonArray{QStringLiteral("/version")}}}
                                << fallback;
    // JSON has one number type, so 1.5 parses; the release is refused because the size has to be a
    // whole number.
    QTest::newRow("size not an integer")
        << QJsonObject{{QStringLiteral("merge"), QJsonObject{{QStringLiteral("size"), 1.5}}}}
        << fallback;
    QTest::newRow("connection dropped")
        << QJsonObject{{QStringLiteral("drop"), true}} << QString();  // "无法连接服务：…"
  }

  void releaseNotAvailable() {
    QFETCH(QJsonObject, fault);
    QFETCH(QString, status);
    // Both entry points ask for the release first and must fail alike. A new fixture for each pass
    // keeps the status and the request counts of the first out of the second.
    for (const bool download : {false, true}) {
      DownloadFixture fx;
      QVERIFY(fx.signIn());
      // The path limits the fault to the release request. On the second pass the insert overwrites
      // the same key, so the fault stays the same.
      fault.insert(QStringLiteral("path"), QStringLiteral("/launcher/desktop-release"));
      fx.gateway.addFault(fault);
      download ? fx.model->installer().downloadDesktop()
               : fx.model->installer().checkDesktopUpdate();
      // Compared before the event loop runs again, so the progress text has to be set by the call
      // itself, not by the answer.
      QCOMPARE(fx.model->statusLine().text(), QStringLiteral("正在检查 Codex Desktop 更新…"));
      QVERIFY(fx.waitForOutcome());
      if (status.isEmpty()) {
        // The rest of this message depends on the network error, so the prefix alone is compared.
        QVERIFY2(fx.model->statusLine().text().startsWith(QStringLiteral("无法连接服务：")),
                 qPrintable(fx.model->statusLine().text()));
      } else {
        QCOMPARE(fx.model->statusLine().text(), status);
      }
      QVERIFY(!fx.model->installer().showDesktopUpdate());
      QCOMPARE(fx.installerRequests(), 0);
    }
  }

  // The update check offers a release that is not in Downloads; skipping closes the offer; once
  // downloaded it is named instead, with the installed version when one is known.
  void updateCheck() {
    // The configured bundle does not exist yet, so the messages up to the point where it is
    // written name no installed version.
    TestDir apps;
    LauncherSettings settings = DownloadFixture::trial();
    settings.configuredDesktopApp = apps.filePath(QStringLiteral("Codex.app"));
    DownloadFixture fx(settings);
    QVERIFY(fx.signIn());
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("发现新版本 1.4.2"));
    QVERIFY(fx.model->installer().showDesktopUpdate());
    QVERIFY(fx.model->installer().pendingDesktopUpdate().has_value());
    QCOMPARE(fx.model->installer().pendingDesktopUpdate()->version, QStringLiteral("1.4.2"));
    QCOMPARE(fx.model->installer()
                 .property("pendingDesktopUpdate")
                 .toMap()
                 .value(QStringLiteral("version")),
             QVariant(QStringLiteral("1.4.2")));

    fx.model->installer().skipDesktopUpdate();
    QVERIFY(!fx.model->installer().showDesktopUpdate());
    QVERIFY(!fx.model->installer().pendingDesktopUpdate().has_value());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("已跳过更新，继续使用当前版本"));
    QCOMPARE(fx.installerRequests(), 0);

    // Offered again, then downloaded from the sheet: the offer is cleared.
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    QVERIFY(fx.model->installer().pendingDesktopUpdate().has_value());
    fx.model->installer().setShowDesktopUpdate(false);
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    QVERIFY(fx.model->statusLine().text().startsWith(kSavedPrefix));
    QVERIFY(!fx.model->installer().pendingDesktopUpdate().has_value());

    const QString saved = fx.inDownloads(QStringLiteral("Codex-1.4.2.dmg"));
    // Forgets what the download opened, so that the emptiness check below speaks for the update
    // check alone: finding a saved installer must not open it.
    fx.platform.workspaceStore->openedFiles.clear();
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("安装包 1.4.2 已在“下载”文件夹"));
    QVERIFY(!fx.model->installer().showDesktopUpdate());
    QCOMPARE(fx.model->installer().lastDownloadedDesktopPath(), saved);
    QVERIFY(fx.platform.workspaceStore->openedFiles.isEmpty());

    QVERIFY(QDir().mkpath(*settings.configuredDesktopApp + QStringLiteral("/Contents")));
    QVERIFY(writeFile(*settings.configuredDesktopApp + QStringLiteral("/Contents/Info.plist"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>CFBundleShortVersionString</key><string>1.3.0</string>"
                      "</dict></plist>\n"));
    // No checkDesktop() comes between writing the bundle and this call, so the update check has to
    // pick up version 1.3.0 by itself.
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(),
             QStringLiteral("安装包 1.4.2 已在“下载”文件夹，你当前安装 1.3.0"));
    // One fetch for the whole test: the download from the sheet. The checks before and after it
    // add none.
    QCOMPARE(fx.installerRequests(), 1);
  }

  // A download URL whose decoded name climbs out of Downloads is never looked up there, even
  // when the file it names has the right digest.
  void lookupStaysInDownloads() {
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    QVERIFY(QDir().mkpath(fx.downloads()));
    const QByteArray bytes = "an installer outside Downloads";
    // The decoded name ..%2Foutside.dmg becomes ../outside.dmg, which from Downloads leads to
    // exactly this file. As its digest matches too, the name is the one reason left to refuse it.
    const QString outside = QDir(fx.downloads()).filePath(QStringLiteral("../outside.dmg"));
    QVERIFY(writeFile(outside, bytes));
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const DesktopReleaseResponse release{
        QStringLiteral("9.9"), fx.gateway.baseURL() + QStringLiteral("/downloads/..%2Foutside.dmg"),
        digest, std::nullopt, std::nullopt};
    QCOMPARE(fx.model->installer().alreadyDownloadedInstaller(release), std::nullopt);

    fx.setRelease({{QStringLiteral("download_url"), release.download_url},
                   {QStringLiteral("sha256"), digest}});
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    // The same URL through the whole check: the release is offered as new instead of being
    // reported as already downloaded.
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("发现新版本 1.4.2"));
    QCOMPARE(fx.model->installer().lastDownloadedDesktopPath(), QString());

    // The same file inside Downloads under a plain name is found.
    const DesktopReleaseResponse inside{QStringLiteral("9.9"),
                                        fx.gateway.baseURL() + QStringLiteral("/downloads/in.dmg"),
                                        digest.toUpper(), std::nullopt, std::nullopt};
    // The release above carries the digest in upper case while toHex() writes lower case, so this
    // match also requires a comparison that ignores case.
    QVERIFY(writeFile(fx.inDownloads(QStringLiteral("in.dmg")), bytes));
    QCOMPARE(fx.model->installer().alreadyDownloadedInstaller(inside),
             std::optional<QString>(fx.inDownloads(QStringLiteral("in.dmg"))));
  }

  // Line breaks, reordering and zero-width characters in the release reach neither the status
  // line, nor the update sheet, nor a file name; the update check finds the installer under the
  // name it was saved as.
  void invisibleCharactersInTheRelease() {
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    fx.setRelease({{QStringLiteral("version"), QStringLiteral("1.4.2\u202e\n")},
                   {QStringLiteral("latest_app_version"), QStringLiteral("\u20662.0\u2069")},
                   {QStringLiteral("file_name"), QStringLiteral("Codex\u200b-\u202e1.4.2.dmg")}});
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("发现新版本 1.4.2"));
    const QVariantMap offered = fx.model->installer().property("pendingDesktopUpdate").toMap();
    QCOMPARE(offered.value(QStringLiteral("version")), QVariant(QStringLiteral("1.4.2")));
    QCOMPARE(offered.value(QStringLiteral("latest_app_version")), QVariant(QStringLiteral("2.0")));

    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(),
             kSavedPrefix + QStringLiteral("Codex-1.4.2.dmg") + kOpened);
    // Compares the whole folder, so a second file under the raw name or a partial download left
    // behind would fail too.
    QCOMPARE(entries(fx.downloads()), QStringList{QStringLiteral("Codex-1.4.2.dmg")});

    // The gateway still sends the raw file name. The lookup has to clean it the same way as the
    // download did, or it would miss the saved file and offer the release again.
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("安装包 1.4.2 已在“下载”文件夹"));
    QCOMPARE(fx.installerRequests(), 1);
  }

 private:
  TemporariesFolder temporaries_;
};

QTEST_GUILESS_MAIN(DesktopReleaseTest)
#include "desktop_release_test.moc"
