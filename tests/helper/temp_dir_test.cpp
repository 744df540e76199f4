// The test folder outlives a failed test, named on standard error, and goes with a passed one,
// under GoogleTest and under Qt Test alike.
#include <gtest/gtest.h>

#include "process.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// The parameter is the path of the child program to run.
class TempDirOutcome : public testing::TestWithParam<const char*> {};

TEST_P(TempDirOutcome, KeepsTheFolderOfAFailedTestOnly) {
  const TempDir outer;
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "passing");
    ProcessOptions options;
    // The child writes its folder's path here, outside that folder, so the path can still be read
    // after the folder has been removed.
    options.environment["CORVANE_TEMP_DIR_RECORD"] = (outer / "record").string();
    if (failing) options.environment["CORVANE_TEMP_DIR_FAIL"] = "1";
    const ProcessResult result = run_process(GetParam(), {}, options);
    const fs::path made = read_file(outer / "record");
    EXPECT_EQ(result.exit_code, failing ? 1 : 0) << result.out << result.err;
    // In the passing run this also proves that the child's write-protected `locked` folder did not
    // stop the removal.
    EXPECT_EQ(fs::exists(made / "locked/evidence"), failing);
    const std::string named = "kept the test folder \"" + made.string() + "\"";
    EXPECT_EQ(result.err.find(named) != std::string::npos, failing) << result.err;
    if (failing) {
      // The kept folder is this test's to clean up, and entries cannot be deleted from `locked`
      // until its owner may write to it again.
      fs::permissions(made / "locked", fs::perms::owner_all);
      fs::remove_all(made);
    }
  }
}

std::vector<const char*> children() {
  std::vector<const char*> programs = {TEMP_DIR_CHILD};
#ifdef TEMP_DIR_CHILD_QT
  programs.push_back(TEMP_DIR_CHILD_QT);
#endif
  return programs;
}

INSTANTIATE_TEST_SUITE_P(Frameworks, TempDirOutcome, testing::ValuesIn(children()),
                         [](const auto& info) {
                           // Index 0 is the GoogleTest child because `children()` puts it first;
                           // the names depend on that order.
                           return info.index == 0 ? "GoogleTest" : "QtTest";
                         });

}  // namespace
}  // namespace corvane::test
