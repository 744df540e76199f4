// Whether the running test failed, for GoogleTest programs.
#include <gtest/gtest.h>

#include "temp_dir.h"

namespace corvane::test {

bool current_test_failed() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test != nullptr && test->result()->Failed();
}

}  // namespace corvane::test
