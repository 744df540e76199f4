// The rules under the recharge and the installer download that need no service: the typed amount,
// digests, the transport rule for installers and checkout pages, installer names in Downloads,
// the QR image, and saving into a Downloads folder.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <limits>
#include <optional>

#include "app/qr_image.h"
#include "service/file_digest.h"
#include "service/installer_name.h"
#include "service/installer_store.h"
#include "service/recharge_amount.h"
#include "service/url_rules.h"
#include "test_dir.h"

using namespace corvane::launcher;
using corvane::launcher::test::TestDir;

namespace {

// Checks the launcher's pure rules and its file handling without a gateway: tables of inputs cover
// amounts, digests, URLs and file names, and single tests cover hashing, the QR image and saving.
// Data functions fill a table whose rows the test of the same name fetches one by one. The file
// tests work in a TestDir of their own, so no state passes between tests. Expected digests come
// straight from Qt's hash, not from the code under test.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty one, so comparisons need
// non-empty expected bytes to mean anything.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives 64 lower-case hex digits, the form that expectedSHA256 also returns.
QString hexDigest(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

class InstallerRulesTest : public QObject {
  Q_OBJECT

 private slots:
  // An amount of 0 can stand for "refused" because zero is itself a refused amount. Input is taken
  // strictly: spaces are not trimmed and no grouping is understood, yet an exponent or a plus sign
  // is accepted.
  void rechargeAmount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("amount");  // 0: refused
    QTest::newRow("whole") << QStringLiteral("100") << 100.0;
    QTest::newRow("fraction") << QStringLiteral("50.5") << 50.5;
    QTest::newRow("fraction only") << QStringLiteral(".5") << 0.5;
    QTest::newRow("trailing point") << QStringLiteral("5.") << 5.0;
    QTest::newRow("exponent") << QStringLiteral("1e2") << 100.0;
    QTest::newRow("plus sign") << QStringLiteral("+3") << 3.0;
    QTest::newRow("leading space") << QStringLiteral(" 50") << 0.0;
    QTest::newRow("trailing space") << QStringLiteral("50 ") << 0.0;
    QTest::newRow("trailing line break") << QStringLiteral("50\n") << 0.0;
    QTest::newRow("letters") << QStringLiteral("abc") << 0.0;
    QTest::newRow("zero") << QStringLiteral("0") << 0.0;
    QTest::newRow("zero with fraction") << QStringLiteral("0.00") << 0.0;
    QTest::newRow("negative") << QStringLiteral("-5") << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("grouping comma") << QStringLiteral("1,000") << 0.0;
    QTest::newRow("full-width digits") << QStringLiteral("５０") << 0.0;
    QTest::newRow("infinity") << QStringLiteral("inf") << 0.0;
    QTest::newRow("not a number") << QStringLiteral("nan") << 0.0;
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << 0.0;
    // Written like a valid number, but beyond the largest double of about 1.8e308, so it must be
    // refused and not become infinity.
    QTest::newRow("overflow") << QStringLiteral("1e400") << 0.0;
  }

  void rechargeAmount() {
    QFETCH(QString, text);
    QFETCH(double, amount);
    const auto parsed = parseRechargeAmount(text);
    if (amount == 0) {
      // On failure the message shows the amount that was accepted by mistake.
      QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
    } else {
      // Exact comparison is sound here: 50.5, 0.5 and the whole amounts in the table have exact
      // binary forms.
      QCOMPARE(parsed, std::optional<double>(amount));
    }
  }

  void validDigest_data() {
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("valid");
    const QString good = hexDigest("installer");
    QTest::newRow("lower case") << good << true;
    QTest::newRow("upper case") << good.toUpper() << true;
    QTest::newRow("63 characters") << good.left(63) << false;
    QTest::newRow("65 characters") << good + u'0' << false;
    // This row and the next two replace the first character and keep the length at 64, so only the
    // test of the characters can refuse them. The full-width letter looks like a hex digit but is
    // a different character.
    QTest::newRow("with g") << QStringLiteral("g") + good.mid(1) << false;
    QTest::newRow("with a space") << QStringLiteral(" ") + good.mid(1) << false;
    QTest::newRow("full-width letter") << QStringLiteral("ａ") + good.mid(1) << false;
    QTest::newRow("empty") << QString() << false;
  }

  void validDigest() {
    QFETCH(QString, digest);
    QFETCH(bool, valid);
    QCOMPARE(isValidSHA256(digest), valid);
    // A valid digest comes back in lower case whatever its input, so later comparisons can be
    // plain ones; an invalid one gives no value.
    QCOMPARE(expectedSHA256(digest),
             valid ? std::optional<QString>(digest.toLower()) : std::nullopt);
  }

  void installerSizeRule_data() {
    QTest::addColumn<std::optional<qint64>>("size");
    QTest::addColumn<QString>("refusal");  // empty: accepted
    const QString noSize = QStringLiteral("安装包缺少有效的大小信息，已停止下载");
    const auto tooLarge = [](qint64 size) {
      return QStringLiteral("安装包过大（%1 字节，上限 %2 字节），已停止下载")
          .arg(size)
          .arg(kMaxInstallerBytes);
    };
    QTest::newRow("absent") << std::optional<qint64>() << noSize;
    QTest::newRow("zero") << std::optional<qint64>(0) << noSize;
    QTest::newRow("negative") << std::optional<qint64>(-1) << noSize;
    QTest::newRow("lowest") << std::optional<qint64>(std::numeric_limits<qint64>::min()) << noSize;
    QTest::newRow("one byte") << std::optional<qint64>(1) << QString();
    QTest::newRow("at the bound") << std::optional<qint64>(kMaxInstallerBytes) << QString();
    QTest::newRow("one past the bound")
        << std::optional<qint64>(kMaxInstallerBytes + 1) << tooLarge(kMaxInstallerBytes + 1);
    QTest::newRow("largest") << std::optional<qint64>(std::numeric_limits<qint64>::max())
                             << tooLarge(std::numeric_limits<qint64>::max());
  }

  void installerSizeRule() {
    QFETCH(std::optional<qint64>, size);
    QFETCH(QString, refusal);
    QCOMPARE(installerSizeRefusal(size).transform(&LauncherError::text).value_or(QString()),
             refusal);
  }

  void transportRule_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("normal");
    QTest::addColumn<bool>("trial");
    QTest::newRow("https") << QStringLiteral("https://cdn.example.com/Codex.dmg") << true << true;
    QTest::newRow("https upper case")
        << QStringLiteral("HTTPS://CDN.example.com/a") << true << true;
    QTest::newRow("http 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080/a") << false << true;
    QTest::newRow("http localhost") << QStringLiteral("http://LocalHost/a") << false << true;
    QTest::newRow("http ::1") << QStringLiteral("http://[::1]:9/a") << false << true;
    QTest::newRow("http 127.0.0.2") << QStringLiteral("http://127.0.0.2/a") << false << false;
    QTest::newRow("http elsewhere") << QStringLiteral("http://example.com/a") << false << false;
    QTest::newRow("ftp loopback") << QStringLiteral("ftp://127.0.0.1/a") << false << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false << false;
    // With a single slash this parses as a path with no host, so the scheme alone must not be
    // enough.
    QTest::newRow("https without host") << QStringLiteral("https:/a") << false << false;
  }

  void transportRule() {
    QFETCH(QString, url);
    QFETCH(bool, normal);
    QFETCH(bool, trial);
    QCOMPARE(isSecureOrTrialLoopbackURL(QUrl(url, QUrl::StrictMode), false), normal);
    QCOMPARE(isSecureOrTrialLoopbackURL(QUrl(url, QUrl::StrictMode), true), trial);
  }

  void installerName_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("name");
    const QString base = QStringLiteral("https://cdn.example.com/releases/");
    const QString generated = QStringLiteral("Codex-Desktop-1.4.2.dmg");
    const QString v = QStringLiteral("1.4.2");
    QTest::newRow("dmg") << base + QStringLiteral("Codex-1.4.2.dmg") << v
                         << QStringLiteral("Codex-1.4.2.dmg");
    QTest::newRow("upper-case DMG, space")
        << base + QStringLiteral("Codex%20Desktop.DMG") << v << QStringLiteral("Codex Desktop.DMG");
    QTest::newRow("UTF-8 name") << base + QStringLiteral("Codex-%E6%A1%8C%E9%9D%A2.dmg") << v
                                << QStringLiteral("Codex-桌面.dmg");
    QTest::newRow("not a dmg, version sanitised")
        << base + QStringLiteral("download?id=3") << QStringLiteral("2.0 beta/1")
        << QStringLiteral("Codex-Desktop-2.0-beta-1.dmg");
    QTest::newRow("one dash per character")
        << base + QStringLiteral("x.zip") << QStringLiteral("1.0😀e\u0301")
        << QStringLiteral("Codex-Desktop-1.0--.dmg");
    QTest::newRow("empty version")
        << base << QString() << QStringLiteral("Codex-Desktop-latest.dmg");
    QTest::newRow("only .dmg") << base + QStringLiteral(".dmg") << v << generated;
    // Names that could leave Downloads or hide there fall back to the generated name.
    QTest::newRow("encoded slash")
        << base + QStringLiteral("..%2F..%2F.bashrc.dmg") << v << generated;
    QTest::newRow("encoded slash inside") << base + QStringLiteral("a%2Fb.dmg") << v << generated;
    QTest::newRow("backslash") << base + QStringLiteral("..%5Cevil.dmg") << v << generated;
    QTest::newRow("leading dot") << base + QStringLiteral(".hidden.dmg") << v << generated;
    QTest::newRow("encoded leading dot")
        << base + QStringLiteral("%2Ehidden.dmg") << v << generated;
    QTest::newRow("two dots") << base + QStringLiteral("..dmg") << v << generated;
    QTest::newRow("line break") << base + QStringLiteral("a%0Ab.dmg") << v << generated;
    QTest::newRow("NUL") << base + QStringLiteral("a%00b.dmg") << v << generated;
    QTest::newRow("DEL") << base + QStringLiteral("a%7Fb.dmg") << v << generated;
    QTest::newRow("C1 control") << base + QStringLiteral("a%C2%85b.dmg") << v << generated;
    // Format characters are taken out of the name; what is left must still be a plain name.
    QTest::newRow("right-to-left override taken out")
        << base + QStringLiteral("Codex-%E2%80%AEgmd.exe.dmg") << v
        << QStringLiteral("Codex-gmd.exe.dmg");
    QTest::newRow("zero-width characters taken out")
        << base + QStringLiteral("Co%E2%80%8Bd%E2%80%8Dex%EF%BB%BF.dmg") << v
        << QStringLiteral("Codex.dmg");
    QTest::newRow("line separator taken out")
        << base + QStringLiteral("a%E2%80%A8b.dmg") << v << QStringLiteral("ab.dmg");
    QTest::newRow("hidden once a zero-width space is out")
        << base + QStringLiteral("%E2%80%8B.Codex.dmg") << v << generated;
    QTest::newRow("nothing but an override before .dmg")
        << base + QStringLiteral("%E2%80%AE.dmg") << v << generated;
    QTest::newRow("override in a generated name's version")
        << base + QStringLiteral("installer") << QStringLiteral("1.4\u202e.2")
        << QStringLiteral("Codex-Desktop-1.4-.2.dmg");
  }

  void installerName() {
    QFETCH(QString, url);
    QFETCH(QString, version);
    QFETCH(QString, name);
    const QUrl parsed(url, QUrl::StrictMode);
    // Makes sure the row reaches the naming rule: a URL that failed to parse would have an empty
    // path and could pass by falling back to the generated name.
    QVERIFY2(parsed.isValid(), qPrintable(parsed.errorString()));
    QCOMPARE(installerFileName(parsed, version), name);
  }

  // The number goes before the extension, which is written anew in lower case: .DMG becomes .dmg.
  // Only the last suffix is cut, so the dots of 1.4.2 survive.
  void numberedName() {
    QCOMPARE(numberedInstallerName(QStringLiteral("Codex Desktop.DMG"), 1),
             QStringLiteral("Codex Desktop-1.dmg"));
    QCOMPARE(numberedInstallerName(QStringLiteral("Codex-1.4.2.dmg"), 12),
             QStringLiteral("Codex-1.4.2-12.dmg"));
  }

  // Digests across the 1 MiB chunk boundary, of an empty file, and the failures.
  void fileDigest() {
    TestDir dir;
    // One byte longer than a chunk, so the hash needs a second read that returns a single byte.
    // The buffer starts uninitialised and the loop fills all of it.
    QByteArray bytes(kDigestChunkBytes + 1, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const QString large = dir.filePath(QStringLiteral("large"));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QVERIFY(writeFile(large, bytes));
    QVERIFY(writeFile(empty, {}));
    QCOMPARE(sha256(large).value_or(QString()), hexDigest(bytes));
    // The well-known SHA-256 of no bytes at all: an empty file is a success with this digest,
    // unlike the missing file and the directory below, which give none.
    QCOMPARE(sha256(empty).value_or(QString()),
             QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    QVERIFY(!sha256(dir.filePath(QStringLiteral("missing"))));
    QVERIFY(!sha256(dir.path()));
    // The stop is requested before hashing begins. The same file gave a digest above, so the
    // missing result can only come from the token.
    std::stop_source stopped;
    stopped.request_stop();
    QVERIFY(!sha256(large, stopped.get_token()));
  }

  // Each module is an 8 by 8 square of pure black or white; a light border of four modules.
  void qrImageModules() {
    const auto image = qrCodeImage(QByteArrayLiteral("weixin://wxpay/bizpayurl?pr=abc123"));
    QVERIFY(image.has_value());
    const QImage gray = image->convertToFormat(QImage::Format_Grayscale8);
    QCOMPARE(gray.width(), gray.height());
    QCOMPARE(gray.width() % kQRModulePixels, 0);
    const int modules = gray.width() / kQRModulePixels;
    // The smallest QR code is 21 modules wide, and the border adds its width on both sides: 21 + 2
    // * 4 = 29 modules.
    QVERIFY(modules >= 21 + 2 * kQRQuietModules);
    int dark = 0;
    for (int my = 0; my < modules; ++my) {
      for (int mx = 0; mx < modules; ++mx) {
        // The top left pixel stands for its module. It must be pure black or white, and the loops
        // below compare the module's other pixels with it, so any smoothing at an edge fails.
        const uchar first = gray.constScanLine(my * kQRModulePixels)[mx * kQRModulePixels];
        QVERIFY(first == 0 || first == 255);
        for (int y = 0; y < kQRModulePixels; ++y) {
          const uchar* line = gray.constScanLine(my * kQRModulePixels + y);
          for (int x = 0; x < kQRModulePixels; ++x) {
            if (line[mx * kQRModulePixels + x] != first) QFAIL("a module is not uniform");
          }
        }
        const bool border = my < kQRQuietModules || mx < kQRQuietModules ||
                            my >= modules - kQRQuietModules || mx >= modules - kQRQuietModules;
        if (border) QCOMPARE(first, uchar(255));
        if (first == 0) ++dark;
      }
    }
    // An entirely white image would pass every check in the loops; this one rules it out.
    QVERIFY(dark > 0);
    // More than a QR code can hold at level M gives no image.
    QVERIFY(!qrCodeImage(QByteArray(3000, 'x')));
  }

  // A dangling link or any file under a name keeps it; the next free number is taken.
  void savingSkipsTakenNames() {
    TestDir dir;
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));
    QVERIFY(QDir().mkpath(downloads));
    const QByteArray installer = "new installer";
    // Placed beside Downloads in the same directory tree. The save has to take the file away from
    // here, which is checked at the end.
    const QString temporary = dir.filePath(QStringLiteral("download.tmp"));
    QVERIFY(writeFile(temporary, installer));
    QVERIFY(writeFile(QDir(downloads).filePath(QStringLiteral("Codex.dmg")), "older"));
    // The link's target does not exist. A test that follows links, such as QFile::exists, would
    // call this name free, so the save has to look at the link itself.
    std::filesystem::create_symlink(
        dir.filePath(QStringLiteral("nowhere")).toStdString(),
        QDir(downloads).filePath(QStringLiteral("Codex-1.dmg")).toStdString());
    const QUrl url(QStringLiteral("https://cdn.example.com/Codex.dmg"));
    const auto saved =
        saveInstaller(downloads, temporary, url, QStringLiteral("1"), hexDigest(installer));
    // The error may be read only when there is no value, hence the condition inside the message.
    QVERIFY2(saved, qPrintable(saved ? QString() : saved.error().message));
    // The URL gives Codex.dmg, which is taken by the older file; Codex-1.dmg is taken by the link;
    // so the first free name is Codex-2.dmg.
    QCOMPARE(saved->path, QDir(downloads).filePath(QStringLiteral("Codex-2.dmg")));
    QVERIFY(saved->moved);
    QCOMPARE(readFile(saved->path), installer);
    QVERIFY(!QFile::exists(temporary));
    // Neither occupied name was touched: the older file keeps its bytes and the link is still a
    // link, not replaced or written through.
    QCOMPARE(readFile(QDir(downloads).filePath(QStringLiteral("Codex.dmg"))), QByteArray("older"));
    QVERIFY(QFileInfo(QDir(downloads).filePath(QStringLiteral("Codex-1.dmg"))).isSymLink());
  }
};

QTEST_GUILESS_MAIN(InstallerRulesTest)
#include "installer_rules_test.moc"
