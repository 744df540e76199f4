// The window's first size on screens of every kind.
#include <QTest>

#include "ui/window_size.h"

using namespace corvane::launcher;

// Runs firstWindowSize over a table of free screen areas, with an ideal of 1120x840 and a minimum
// of 960x640. The expected sizes leave 16 px of width and 48 px of height for the frame, then stay
// between minimum and ideal.
class WindowSizeTest : public QObject {
  Q_OBJECT

 private slots:
  void firstSizeFitsTheScreen_data() {
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("room for the ideal size") << QSize(1920, 1050) << QSize(1120, 840);
    QTest::newRow("exactly the ideal size and its frame") << QSize(1136, 888) << QSize(1120, 840);
    // 1366×768 with a panel of 32 px: the title bar and the frame still fit.
    QTest::newRow("1366x768 with a panel") << QSize(1366, 736) << QSize(1120, 688);
    QTest::newRow("1280x720 with a task bar") << QSize(1280, 680) << QSize(1120, 640);
    // Width and height are bounded separately: 1000 - 16 gives 984, while the height stops at 840.
    QTest::newRow("narrow and tall") << QSize(1000, 1200) << QSize(984, 840);
    QTest::newRow("smaller than the minimum") << QSize(800, 600) << QSize(960, 640);
    QTest::newRow("no free area reported") << QSize(0, 0) << QSize(960, 640);
  }

  void firstSizeFitsTheScreen() {
    QFETCH(QSize, available);
    QFETCH(QSize, expected);
    QCOMPARE(firstWindowSize(QSize(1120, 840), QSize(960, 640), available), expected);
  }
};

QTEST_GUILESS_MAIN(WindowSizeTest)
#include "window_size_test.moc"
