#include "process_protection.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace corvane::launcher {

bool protectProcessMemory() {
  // Non-dumpable first: with the kernel's default suid_dumpable it alone already stops a core.
  const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  const rlimit none{0, 0};
  const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
  return undumpable && noCore;
}

}  // namespace corvane::launcher
