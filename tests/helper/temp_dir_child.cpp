// Started by temp_dir_test: one GoogleTest test that makes a test folder, records where, and
// fails when CORVANE_TEMP_DIR_FAIL is set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "process.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

TEST(TempDirChild, MakesAFolder) {
  const char* record = std::getenv("CORVANE_TEMP_DIR_RECORD");
  ASSERT_NE(record, nullptr);
  const TempDir dir;
  write_file(dir / "locked/evidence", "x");
  // A folder the test made unwritable must not stop the removal.
  std::filesystem::permissions(
      dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  write_file(record, dir.path().string());
  if (std::getenv("CORVANE_TEMP_DIR_FAIL") != nullptr) ADD_FAILURE() << "failing as asked";
}

}  // namespace
}  // namespace corvane::test
