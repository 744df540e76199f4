// A test's temporary folder that stays when the test has failed, so that what was left in it can
// be looked at; its path is printed then. Otherwise it goes as a QTemporaryDir does.
#pragma once

#include <QTemporaryDir>
#include <QTest>

namespace corvane::launcher::test {

class TestDir : public QTemporaryDir {
 public:
  using QTemporaryDir::QTemporaryDir;
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  ~TestDir() {
    if (isValid() && QTest::currentTestFailed()) {
      setAutoRemove(false);
      qWarning("kept %s for inspection", qPrintable(path()));
    }
  }
};

}  // namespace corvane::launcher::test
