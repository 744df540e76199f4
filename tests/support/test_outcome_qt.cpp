// Whether the running test failed, for Qt Test programs.
#include <QTest>

#include "temp_dir.h"

namespace corvane::test {

bool current_test_failed() {
  return QTest::currentTestFunction() != nullptr && QTest::currentTestFailed();
}

}  // namespace corvane::test
