// The window's number formats that are more than one printf: a download's progress line.
#include <QTest>

#include "ui/display_formats.h"

using namespace corvane::launcher;

// Compares a download's progress text with a table of byte counts: sizes count 1024 * 1024 bytes
// as one MB and show one decimal, and a total of 0 leaves out both total and percentage.
class DisplayFormatsTest : public QObject {
  Q_OBJECT

 private slots:
  void downloadProgress_data() {
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("text");
    constexpr qint64 MiB = 1024 * 1024;
    QTest::newRow("total unknown") << 5 * MiB << qint64(0) << "已下载 5.0 MB";
    QTest::newRow("nothing yet") << qint64(0) << 200 * MiB << "已下载 0.0 MB / 200.0 MB（0%）";
    QTest::newRow("part, rounded down")
        << 27 * MiB + MiB / 2 << 100 * MiB << "已下载 27.5 MB / 100.0 MB（27%）";
    QTest::newRow("all") << 48 * MiB << 48 * MiB << "已下载 48.0 MB / 48.0 MB（100%）";
    QTest::newRow("more than announced never passes 100")
        << 50 * MiB << 48 * MiB << "已下载 50.0 MB / 48.0 MB（100%）";
    // Sizes round but the percentage is cut: 52429 bytes are just over 0.05 MB and show as 0.1,
    // while 52429 of 104860 is 49.998 percent and shows as 49.
    QTest::newRow("small") << qint64(52429) << qint64(104860) << "已下载 0.1 MB / 0.1 MB（49%）";
  }
  void downloadProgress() {
    QFETCH(qint64, received);
    QFETCH(qint64, expected);
    QFETCH(QString, text);
    QCOMPARE(corvane::launcher::downloadProgress(received, expected), text);
  }
};

QTEST_GUILESS_MAIN(DisplayFormatsTest)
#include "display_formats_test.moc"
