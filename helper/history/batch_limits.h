// How many session files migrate and restore make durable together.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace corvane {

struct BatchLimits {
  std::size_t files;
  std::uintmax_t bytes;  // of the temporaries a batch holds at once: the second copy stays small
};

// The test setting that lowers the files per batch, so that fault tests on small homes run through
// many batches. Unset (or not a number from 1 up), the limit is the program's own.
inline constexpr const char* kTestBatchFilesVariable = "CORVANE_TEST_SESSION_BATCH_FILES";

// 256 files or 256 MiB, whichever is reached first, unless the test setting says fewer files.
inline BatchLimits session_batch_limits() {
  BatchLimits limits{256, 256 * 1024 * 1024};
  if (const char* text = std::getenv(kTestBatchFilesVariable); text != nullptr) {
    char* end = nullptr;
    const unsigned long long files = std::strtoull(text, &end, 10);
    if (*text != '\0' && *end == '\0' && files >= 1 && files < limits.files) limits.files = files;
  }
  return limits;
}

}  // namespace corvane
