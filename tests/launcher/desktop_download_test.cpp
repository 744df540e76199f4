// The checked download of the Codex Desktop installer against devgateway on 127.0.0.1 into a
// test-owned Downloads folder: transport and digest rules, size and digest checks, names, numbered
// and reused files, one download at a time, progress, and a main thread that keeps running while
// the installer is hashed. The installed bundle and the update check: desktop_release_test.cpp.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include "download_fixture.h"
#include "service/installer_store.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

// Drives the installer download from the press to the status line the user reads. Each test signs
// in through a fixture of its own, and most then shape what the gateway announces with setRelease,
// press downloadDesktop and wait for the outcome. Only then do they compare the status text, the
// Downloads folder, the recorded open requests and the gateway's request count. The data-driven
// tests pass their rows as JSON overrides, so an empty object means the default release. The
// redirected temporary folder is shared by the whole class and checked after each test.
class DesktopDownloadTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once, before the first test; if the redirect fails, Qt Test runs none of the test
  // functions, so no download writes to an unwatched temporary folder.
  void initTestCase() { QVERIFY(temporaries_.redirect()); }
  // Qt Test calls this after each test function and each data row, so a leftover temporary file is
  // reported against the row that left it.
  void cleanup() {
    QVERIFY2(temporaries_.left().isEmpty(), qPrintable(temporaries_.left().join(u", ")));
  }

  // Each row pairs the release overrides with the file name expected in Downloads. An acceptable
  // announced name is kept as it is; otherwise the name is built from the version.
  void downloadSaves_data() {
    QTest::addColumn<QJsonObject>("release");
    QTest::addColumn<QString>("name");
    // The name built from the default version 1.4.2, expected wherever the announced name is
    // turned down.
    const QString generated = QStringLiteral("Codex-Desktop-1.4.2.dmg");
    QTest::newRow("plain") << QJsonObject{} << QStringLiteral("Codex-1.4.2.dmg");
    // The download must still verify, so the digest check cannot depend on the case of the hex
    // letters.
    QTest::newRow("upper-case digest") << QJsonObject{{QStringLiteral("upper_case_digest"), true}}
                                       << QStringLiteral("Codex-1.4.2.dmg");
    QTest::newRow("upper-case .DMG with a space")
        << QJsonObject{{QStringLiteral("file_name"), QStringLiteral("Codex Desktop.DMG")}}
        << QStringLiteral("Codex Desktop.DMG");
    // Both the name and the version need work here: the space and the slash in "2.0 beta/1" each
    // become "-", giving "2.0-beta-1". A slash left in would act as a path separator.
    QTest::newRow("not a dmg")
        << QJsonObject{{QStringLiteral("file_name"), QStringLiteral("installer.bin")},
                       {QStringLiteral("version"), QStringLiteral("2.0 beta/1")}}
        << QStringLiteral("Codex-Desktop-2.0-beta-1.dmg");
    QTest::newRow("hidden name") << QJsonObject{{QStringLiteral("file_name"),
                                                 QStringLiteral(".Codex.dmg")}}
                                 << generated;
    QTest::newRow("backslash") << QJsonObject{{QStringLiteral("file_name"),
                                               QStringLiteral("..\\Codex.dmg")}}
                               << generated;
    // This name does end in ".dmg", but it also starts with a dot, so the extension alone does not
    // make a name acceptable.
    QTest::newRow("two dots") << QJsonObject{{QStringLiteral("file_name"), QStringLiteral("..dmg")}}
                              << generated;
    QTest::newRow("control character")
        << QJsonObject{{QStringLiteral("file_name"), QStringLiteral("Codex\u0001.dmg")}}
        << generated;
  }

  // A verified installer lands in Downloads (created on the way) and is opened; nothing else is
  // left there or in the temporary folder.
  void downloadSaves() {
    QFETCH(QJsonObject, release);
    QFETCH(QString, name);
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    // setRelease returns what the gateway will really serve; its digest is the reference for the
    // saved file below, independent of anything the launcher computed.
    const QJsonObject served = fx.setRelease(release).value(QStringLiteral("served")).toObject();
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), kSavedPrefix + name + kOpened);
    // Comparing the whole listing, not just the presence of the name, also catches a partial or
    // second file.
    QCOMPARE(entries(fx.downloads()), QStringList{name});
    QCOMPARE(fileDigest(fx.inDownloads(name)), served.value(QStringLiteral("sha256")).toString());
    QCOMPARE(fx.model->installer().lastDownloadedDesktopPath(), fx.inDownloads(name));
    QCOMPARE(fx.platform.workspaceStore->openedFiles, QStringList{fx.inDownloads(name)});
    QCOMPARE(fx.installerRequests(), 1);
  }

  // Without the open request going through, the status says only where the file is.
  void openRefused() {
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    // Makes the fake workspace refuse to open files. The download itself still succeeds, so the
    // saved text must appear without the kOpened ending.
    fx.platform.workspaceStore->result = false;
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), kSavedPrefix + QStringLiteral("Codex-1.4.2.dmg"));
  }

  // The way a normal build downloads: HTTPS, trusted through the system's certificate store (here
  // a throwaway self-signed certificate for 127.0.0.1 added to the default configuration).
  void httpsDownloadInANormalBuild() {
    // The settings are changed before the fixture is built from them, because the build kind
    // decides whether plain loopback HTTP is acceptable.
    LauncherSettings settings = DownloadFixture::trial();
    settings.isTrial = false;
    DownloadFixture fx(settings);
    QVERIFY2(fx.gateway.isRunning(), qPrintable(fx.gateway.failure()));
    // Guards the test's own premise: over plain HTTP a normal build would refuse the address, as a
    // row of refusedBeforeDownloading shows.
    QVERIFY(fx.gateway.baseURL().startsWith(QStringLiteral("https://")));
    QVERIFY(fx.signIn());
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(),
             kSavedPrefix + QStringLiteral("Codex-1.4.2.dmg") + kOpened);
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/downloads/Codex-1.4.2.dmg")).size(), 1);
  }

  // Rows that must be stopped on the release data alone. Each gives the build kind, the overrides
  // and the exact status, and none may cause a request for the installer.
  void refusedBeforeDownloading_data() {
    QTest::addColumn<bool>("trial");
    QTest::addColumn<QJsonObject>("release");
    QTest::addColumn<QString>("status");
    const QString insecure = QStringLiteral("安装包地址不安全，已停止下载");
    const QString noDigest = QStringLiteral("安装包缺少有效的 SHA-256 校验信息，已停止下载");
    // A well-formed digest of 64 hex characters, from which the malformed ones are cut. left(63)
    // is one short, while "g" plus mid(1) is again 64 long, so there only the character is wrong.
    const QString digest = QString(64, u'a');
    QTest::newRow("63-character digest")
        << true << QJsonObject{{QStringLiteral("sha256"), digest.left(63)}} << noDigest;
    QTest::newRow("digest with g")
        << true << QJsonObject{{QStringLiteral("sha256"), QStringLiteral("g") + digest.mid(1)}}
        << noDigest;
    QTest::newRow("no digest") << true
                               << QJsonObject{{QStringLiteral("omit"),
                                               QJsonArray{QStringLiteral("sha256")}}}
                               << noDigest;
    // The announced size bounds the transfer: without a usable one nothing is fetched.
    const QString noSize = QStringLiteral("安装包缺少有效的大小信息，已停止下载");
    QTest::newRow("no size") << true
                             << QJsonObject{{QStringLiteral("omit"),
                                             QJsonArray{QStringLiteral("size")}}}
                             << noSize;
    QTest::newRow("size 0") << true << QJsonObject{{QStringLiteral("announced_size"), 0}} << noSize;
    QTest::newRow("negative size")
        << true << QJsonObject{{QStringLiteral("announced_size"), -1}} << noSize;
    // One byte over the limit, the smallest size that must be refused for being too large. The
    // status names the announced size first and the limit second.
    QTest::newRow("size past the bound")
        << true << QJsonObject{{QStringLiteral("announced_size"), kMaxInstallerBytes + 1}}
        << QStringLiteral("安装包过大（%1 字节，上限 %2 字节），已停止下载")
               .arg(kMaxInstallerBytes + 1)
               .arg(kMaxInstallerBytes);
    // The same kind of address is accepted in a trial build, so this row fails only because trial
    // is false.
    QTest::newRow("loopback http in a normal build")
        << false
        << QJsonObject{{QStringLiteral("download_url"),
                        QStringLiteral("http://127.0.0.1:9/downloads/Codex-1.4.2.dmg")}}
        << insecure;
    QTest::newRow("http elsewhere in a trial build")
        << true
        << QJsonObject{{QStringLiteral("download_url"), QStringLiteral("http://example.com/C.dmg")}}
        << insecure;
    QTest::newRow("http on 127.0.0.2 in a trial build")
        << true
        << QJsonObject{{QStringLiteral("download_url"), QStringLiteral("http://127.0.0.2/C.dmg")}}
        << insecure;
    QTest::newRow("file URL") << true
                              << QJsonObject{{QStringLiteral("download_url"),
                                              QStringLiteral("file:///C.dmg")}}
                              << insecure;
    QTest::newRow("relative URL") << true
                                  << QJsonObject{{QStringLiteral("download_url"),
                                                  QStringLiteral("C.dmg")}}
                                  << insecure;
    // The space in the host makes QUrl treat the address as invalid. That case has its own status,
    // as if no installer were on offer, and not the one for an insecure address.
    QTest::newRow("not a URL") << true
                               << QJsonObject{{QStringLiteral("download_url"),
                                               QStringLiteral("https://exa mple.com/")}}
                               << QStringLiteral("暂时没有可下载的安装包，请联系作者");
  }

  void refusedBeforeDownloading() {
    QFETCH(bool, trial);
    QFETCH(QJsonObject, release);
    QFETCH(QString, status);
    LauncherSettings settings = DownloadFixture::trial();
    settings.isTrial = trial;
    DownloadFixture fx(settings);
    QVERIFY(fx.signIn());
    fx.setRelease(release);
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), status);
    QVERIFY(!fx.model->installer().desktopDownloadActive());
    // Gives a request sent by mistake time to reach the gateway; without the wait, the zero below
    // could simply be read too early.
    QTest::qWait(200);
    QCOMPARE(fx.installerRequests(), 0);
    // The Downloads folder does not exist at the start, and a refused release must not create it.
    QVERIFY(!QFileInfo::exists(fx.downloads()));
  }

  // In a trial build the loopback names pass the rule too; [::1] then fails to connect (the
  // service listens on IPv4 only), which shows the rule let it through.
  void trialLoopbackNames_data() {
    // saved tells whether the host can be reached; where it is false, the test expects a
    // connection failure, not a refusal of the address.
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("saved");
    QTest::newRow("localhost") << QStringLiteral("localhost") << true;
    QTest::newRow("::1") << QStringLiteral("[::1]") << false;
  }

  void trialLoopbackNames() {
    QFETCH(QString, host);
    QFETCH(bool, saved);
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    // The first setRelease only serves to learn the real download URL. Replacing just its host
    // keeps the gateway's port and path, which are not known beforehand.
    QUrl url(fx.setRelease({})
                 .value(QStringLiteral("served"))
                 .toObject()
                 .value(QStringLiteral("download_url"))
                 .toString());
    // setHost gets the IPv6 address without brackets: "[::1]" has 5 characters, so mid(1, 3)
    // leaves "::1". QUrl puts the brackets back when it writes the URL out.
    url.setHost(host.startsWith(u'[') ? host.mid(1, host.size() - 2) : host);
    fx.setRelease({{QStringLiteral("download_url"), url.toString()}});
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    if (saved) {
      QCOMPARE(fx.model->statusLine().text(),
               kSavedPrefix + QStringLiteral("Codex-1.4.2.dmg") + kOpened);
    } else {
      // The refusal for an insecure address does not begin with this prefix, so the prefix shows
      // that a transfer was tried. Excluding the second text rules out a failure caused by a bad
      // server reply.
      QVERIFY2(
          fx.model->statusLine().text().startsWith(QStringLiteral("下载失败：")) &&
              fx.model->statusLine().text() != QStringLiteral("下载失败：服务器没有返回有效安装包"),
          qPrintable(fx.model->statusLine().text()));
    }
  }

  // Here the release passes the checks made beforehand and the failure comes during or after the
  // transfer. A row spoils either the release data or the HTTP exchange, never both.
  void checkFailures_data() {
    QTest::addColumn<QJsonObject>("release");
    QTest::addColumn<QJsonObject>("fault");  // on the installer's path
    QTest::addColumn<QString>("status");     // empty: "下载失败：" and the system's words
    const QString digestFailed = QStringLiteral("下载失败：SHA-256 校验失败，安装包可能不完整");
    // Length of the body served by default, 4194304 bytes, needed to spell out the size error.
    const int size = 4 * 1024 * 1024;
    // Announces 4194305 bytes for a body of 4194304. The digest is still right, so only the size
    // comparison can reject the file.
    QTest::newRow("size differs, digest matches")
        << QJsonObject{{QStringLiteral("announced_size"), size + 1}} << QJsonObject{}
        << QStringLiteral("下载失败：文件大小校验失败（应为 %1 字节，实际 %2 字节）")
               .arg(size + 1)
               .arg(size);
    // With 1000 bytes announced, the 4 MiB body runs over. That has a message of its own, apart
    // from the mismatch reported for a body that ends too short.
    QTest::newRow("body past the announced size")
        << QJsonObject{{QStringLiteral("announced_size"), 1000}} << QJsonObject{}
        << QStringLiteral("下载失败：安装包超过公布的大小");
    QTest::newRow("one byte corrupted")
        << QJsonObject{{QStringLiteral("corrupt"), true}} << QJsonObject{} << digestFailed;
    // The digest has the right form and so gets past the check before the download; it fails only
    // when compared with the one computed from the file.
    QTest::newRow("another digest") << QJsonObject{{QStringLiteral("sha256"), QString(64, u'0')}}
                                    << QJsonObject{} << digestFailed;
    QTest::newRow("HTTP 404") << QJsonObject{} << QJsonObject{{QStringLiteral("status"), 404}}
                              << QStringLiteral("下载失败：服务器没有返回有效安装包");
    QTest::newRow("connection dropped")
        << QJsonObject{} << QJsonObject{{QStringLiteral("drop"), true}} << QString();
  }

  // A failed check leaves nothing behind: not in Downloads, not in the temporary folder.
  void checkFailures() {
    QFETCH(QJsonObject, release);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, status);
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    fx.setRelease(release);
    // The path ties the fault to the installer, so the release request before it still succeeds
    // and the failure falls in the transfer.
    if (!fault.isEmpty()) {
      fault.insert(QStringLiteral("path"), QStringLiteral("/downloads/Codex-1.4.2.dmg"));
      fx.gateway.addFault(fault);
    }
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    if (status.isEmpty()) {
      QVERIFY2(
          fx.model->statusLine().text().startsWith(QStringLiteral("下载失败：")) &&
              fx.model->statusLine().text() != QStringLiteral("下载失败：服务器没有返回有效安装包"),
          qPrintable(fx.model->statusLine().text()));
    } else {
      QCOMPARE(fx.model->statusLine().text(), status);
    }
    QCOMPARE(entries(fx.downloads()), QStringList{});
    // A failed download must not leave a path behind that could later be taken for a verified
    // installer.
    QCOMPARE(fx.model->installer().lastDownloadedDesktopPath(), QString());
    QVERIFY(fx.platform.workspaceStore->openedFiles.isEmpty());
  }

  // Covers two ways of having nowhere to save: the platform names no Downloads folder at all, or a
  // plain file sits at its path. Each pass has a fresh fixture.
  void noUsableDownloadsFolder() {
    for (const bool folderIsAFile : {false, true}) {
      DownloadFixture fx;
      QVERIFY(fx.signIn());
      if (folderIsAFile) {
        QVERIFY(writeFile(fx.downloads(), "not a folder"));
      } else {
        fx.platform.downloadsStore->folder.reset();
      }
      fx.model->installer().downloadDesktop();
      QVERIFY(fx.waitForOutcome());
      if (folderIsAFile) {
        QVERIFY2(fx.model->statusLine().text().startsWith(QStringLiteral("下载失败：")),
                 qPrintable(fx.model->statusLine().text()));
        // The file in the way must survive; the launcher may not replace it with a folder.
        QVERIFY(QFileInfo(fx.downloads()).isFile());
      } else {
        QCOMPARE(fx.model->statusLine().text(), QStringLiteral("下载失败：找不到“下载”文件夹"));
      }
      QVERIFY(fx.platform.workspaceStore->openedFiles.isEmpty());
    }
  }

  // A different file under the installer's name is kept; the new one gets "-1", the next "-2".
  // Numbered files are not what the update check looks for.
  void differentFileOfTheSameName() {
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    QVERIFY(QDir().mkpath(fx.downloads()));
    QVERIFY(writeFile(fx.inDownloads(QStringLiteral("Codex-1.4.2.dmg")), "the user's own file"));
    const QString digest = fx.setRelease({})
                               .value(QStringLiteral("served"))
                               .toObject()
                               .value(QStringLiteral("sha256"))
                               .toString();
    // The first press finds foreign content under the plain name and takes "-1". At the second
    // press the "-1" file already holds this very installer, yet "-2" is expected: reuse is
    // decided by the plain name alone, not by searching the numbered copies.
    for (const QString& name :
         {QStringLiteral("Codex-1.4.2-1.dmg"), QStringLiteral("Codex-1.4.2-2.dmg")}) {
      fx.model->installer().downloadDesktop();
      QVERIFY(fx.waitForOutcome());
      QCOMPARE(fx.model->statusLine().text(), kSavedPrefix + name + kOpened);
      QCOMPARE(fileDigest(fx.inDownloads(name)), digest);
    }
    // Neither of the two downloads may have touched the file that was there first.
    QFile own(fx.inDownloads(QStringLiteral("Codex-1.4.2.dmg")));
    QVERIFY(own.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), QByteArray("the user's own file"));

    // Two verified copies of 1.4.2 are in Downloads by now, but both are numbered, so the check
    // still announces 1.4.2 as new.
    fx.model->installer().checkDesktopUpdate();
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(), QStringLiteral("发现新版本 1.4.2"));
  }

  // The identical installer already in Downloads is reused and opened again, not duplicated.
  void identicalInstallerIsReused() {
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome());
    const QString saved = fx.inDownloads(QStringLiteral("Codex-1.4.2.dmg"));
    QCOMPARE(fx.model->installer().lastDownloadedDesktopPath(), saved);
    // Kept to show later that the file was left alone; a rewrite with identical bytes would go
    // unnoticed by name or digest.
    const QDateTime written = QFileInfo(saved).lastModified();
    fx.model->installer().downloadDesktop();
    // Both presses end in the same status text, so the test waits for the second request first;
    // otherwise it might read the first result again. The count of 2 also shows that reuse saves a
    // duplicate file, not a transfer.
    QTRY_COMPARE_WITH_TIMEOUT(fx.installerRequests(), 2, kWait);
    QVERIFY(fx.waitForOutcome());
    QCOMPARE(fx.model->statusLine().text(),
             kSavedPrefix + QStringLiteral("Codex-1.4.2.dmg") + kOpened);
    QCOMPARE(entries(fx.downloads()), QStringList{QStringLiteral("Codex-1.4.2.dmg")});
    QCOMPARE(QFileInfo(saved).lastModified(), written);
    QCOMPARE(fx.platform.workspaceStore->openedFiles, (QStringList{saved, saved}));
  }

  // Presses while the release is asked for and while the installer comes in start nothing more:
  // one release request, one transfer, one installer opened. Afterwards a press downloads again.
  void secondPressDownloadsOnce() {
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    // Holds back the first release request for 500 ms, so that the second of the two presses below
    // comes while it is still pending.
    fx.gateway.addFault(
        QJsonObject{{QStringLiteral("path"), QStringLiteral("/launcher/desktop-release")},
                    {QStringLiteral("delay_ms"), 500},
                    {QStringLiteral("times"), 1}});
    // Drops what sign-in sent, so the counts below cover only the presses.
    fx.gateway.clearRequests();
    // The press during the transfer comes as the transfer starts: a small installer can be in and
    // saved between two polls of the state.
    bool pressedWhileActive = false;
    // Presses once more from inside the progress signal, at the first report with the download
    // active.
    const auto pressOnce = connect(
        &fx.model->installer(), &DesktopInstaller::desktopDownloadProgressChanged, this, [&] {
          if (!fx.model->installer().desktopDownloadActive() || pressedWhileActive) return;
          // Set before the press, so that a progress signal raised by the press itself returns
          // early instead of pressing again.
          pressedWhileActive = true;
          fx.model->installer().downloadDesktop();
        });
    fx.model->installer().downloadDesktop();
    fx.model->installer().downloadDesktop();
    QTRY_VERIFY_WITH_TIMEOUT(pressedWhileActive, kWait);
    disconnect(pressOnce);
    QVERIFY(fx.waitForOutcome());
    QVERIFY2(fx.model->statusLine().text().startsWith(kSavedPrefix),
             qPrintable(fx.model->statusLine().text()));
    QCOMPARE(fx.gateway.requestsTo(QStringLiteral("/launcher/desktop-release")).size(), 1);
    QCOMPARE(fx.installerRequests(), 1);
    QCOMPARE(fx.platform.workspaceStore->openedFiles.size(), 1);

    // Shows that the block on repeated presses is lifted once a download has finished; a flag left
    // set would keep the count at 1.
    fx.model->installer().downloadDesktop();
    QTRY_COMPARE_WITH_TIMEOUT(fx.installerRequests(), 2, kWait);
    QVERIFY(fx.waitForOutcome());
  }

  // A large installer: progress is published with bytes received and expected, and while the
  // finished download is hashed the main thread goes on handling events.
  // CORVANE_LARGE_INSTALLER_MIB sets another size, for measuring memory with a larger installer.
  void largeDownload() {
    // An unset or non-numeric variable reads as 0, and 0 or a negative value falls back to 96 MiB,
    // which is 100663296 bytes.
    const qint64 mebibytes = qEnvironmentVariableIntValue("CORVANE_LARGE_INSTALLER_MIB");
    const qint64 size = (mebibytes > 0 ? mebibytes : 96) * 1024 * 1024;
    DownloadFixture fx;
    QVERIFY(fx.signIn());
    fx.setRelease({{QStringLiteral("size"), size}});
    const long residentBefore = residentKilobytes(QByteArrayLiteral("VmRSS:"));

    // Pairs of bytes received and expected, taken only while the download is active, so that a
    // signal sent after it ends does not distort the sequence.
    QList<std::pair<qint64, qint64>> progress;
    connect(&fx.model->installer(), &DesktopInstaller::desktopDownloadProgressChanged, this, [&] {
      if (fx.model->installer().desktopDownloadActive())
        progress.append({fx.model->installer().desktopDownloadReceived(),
                         fx.model->installer().desktopDownloadExpected()});
    });
    // Ticks of the main thread's event loop, counted from the moment the whole body is in.
    int ticks = 0;
    // -1 stands for "body end not seen yet"; the first tick that sees all bytes received replaces
    // it, and later ticks leave it alone.
    int ticksAtBodyEnd = -1;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
      ++ticks;
      if (ticksAtBodyEnd < 0 && fx.model->installer().desktopDownloadActive() &&
          fx.model->installer().desktopDownloadReceived() == size) {
        ticksAtBodyEnd = ticks;
      }
    });
    // Started before the press, so ticks are already running when the last byte arrives.
    ticker.start(5);

    fx.model->installer().downloadDesktop();
    QVERIFY(fx.waitForOutcome(120000));
    ticker.stop();
    QCOMPARE(fx.model->statusLine().text(),
             kSavedPrefix + QStringLiteral("Codex-1.4.2.dmg") + kOpened);
    QVERIFY(!fx.model->installer().desktopDownloadActive());
    QCOMPARE(fx.model->installer().desktopDownloadReceived(), size);
    QCOMPARE(fx.model->installer().desktopDownloadExpected(), size);

    // Counts reports strictly between nothing and everything, with the full size known. At least 3
    // are required, so a jump from 0 straight to the end fails.
    const auto partial = std::count_if(progress.begin(), progress.end(), [size](const auto& step) {
      return step.first > 0 && step.first < size && step.second == size;
    });
    QVERIFY2(partial >= 3, qPrintable(QString::number(partial)));
    // Pairs compare by bytes received first, so a sorted list means progress never ran backwards.
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    // Hashing the installer on the main thread would hold every tick until the result is in.
    QVERIFY(ticksAtBodyEnd > 0);
    // If the body end was noted at tick 40, the ticker must have reached at least 43 by the end,
    // which takes a running event loop between the last byte and the result.
    QVERIFY2(
        ticks - ticksAtBodyEnd >= 3,
        qPrintable(QStringLiteral("%1 ticks after the body ended").arg(ticks - ticksAtBodyEnd)));
    // The memory figures are only logged, never compared, as they depend on the machine and on the
    // tests run before. size >> 20 turns bytes into MiB.
    qInfo(
        "installer of %lld MiB: resident memory %ld kB before the download, peak %ld kB "
        "(peak of the whole test process)",
        size >> 20, residentBefore, residentKilobytes(QByteArrayLiteral("VmHWM:")));
  }

  // The state object goes away during a download and during hashing: nothing is reported, the
  // temporary file is removed, nothing lands in Downloads.
  void stateObjectGoneMidway() {
    for (const bool whileHashing : {false, true}) {
      DownloadFixture fx;
      QVERIFY(fx.signIn());
      // 64 MiB makes both the transfer and the hashing last long enough to be caught in the
      // middle.
      fx.setRelease({{QStringLiteral("size"), 64LL * 1024 * 1024}});
      fx.model->installer().downloadDesktop();
      QVERIFY(QTest::qWaitFor(
          [&] {
            // All bytes received with no result yet means the hashing stage; any bytes at all are
            // enough for the transfer stage.
            return whileHashing
                       ? fx.model->installer().desktopDownloadReceived() == 64LL * 1024 * 1024
                       : fx.model->installer().desktopDownloadReceived() > 0;
          },
          60000));
      // Destroys the model, and the installer object with it, while work is under way. The fixture
      // stays alive, so its folders and fakes can still be examined.
      fx.model.reset();
      // Leaves time for late work to finish; a stray result would then show up as a saved or
      // opened file. Temporary files are checked afterwards in cleanup().
      QTest::qWait(300);
      QVERIFY(!QFileInfo::exists(fx.downloads()) || entries(fx.downloads()).isEmpty());
      QVERIFY(fx.platform.workspaceStore->openedFiles.isEmpty());
    }
  }

 private:
  // Reads one memory figure of this process from Linux's /proc, in kB. Gives 0 if the file cannot
  // be opened or has no such field.
  static long residentKilobytes(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
      // For "VmRSS:   5120 kB" the field name is cut off and the rest trimmed to "5120 kB", whose
      // first word gives 5120.
      if (line.startsWith(field))
        return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
  }

  // Belongs to the test object and so lasts for the whole run: redirected once in initTestCase,
  // examined in every cleanup.
  TemporariesFolder temporaries_;
};

// Runs the tests under a QCoreApplication, which supplies the event loop that the network replies,
// timers and waits need, without a display.
QTEST_GUILESS_MAIN(DesktopDownloadTest)
#include "desktop_download_test.moc"
