// A private temporary folder per test; kept, and named on standard error, when the test failed.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvane::test {

class TempDir {
 public:
  // Below $TMPDIR (or /tmp), named "corvane-test-" and six random characters.
  TempDir();
  // Below `parent` (made when missing), named `prefix`, "-" and six random characters.
  TempDir(const std::filesystem::path& parent, std::string_view prefix);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Removes the folder, read-only subfolders included, unless the running test has failed.
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

// True when the running test has failed so far; false outside a test. Answered by the test
// framework the program links: test_outcome_gtest.cpp or test_outcome_qt.cpp.
bool current_test_failed();

}  // namespace corvane::test
