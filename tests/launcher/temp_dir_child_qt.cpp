// Started by temp_dir_test: one Qt Test function that makes a test folder, records where, and
// fails when CORVANE_TEMP_DIR_FAIL is set.
#include <QTest>

#include <cstdlib>
#include <fstream>

#include "temp_dir.h"

class TempDirChild : public QObject {
  Q_OBJECT

 private slots:
  void makesAFolder() {
    const char* record = std::getenv("CORVANE_TEMP_DIR_RECORD");
    QVERIFY(record != nullptr);
    const corvane::test::TempDir dir;
    std::filesystem::create_directories(dir / "locked");
    std::ofstream(dir / "locked/evidence") << "x";
    std::filesystem::permissions(
        dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::ofstream(record) << dir.path().string();
    if (std::getenv("CORVANE_TEMP_DIR_FAIL") != nullptr) QFAIL("failing as asked");
  }
};

QTEST_GUILESS_MAIN(TempDirChild)
#include "temp_dir_child_qt.moc"
