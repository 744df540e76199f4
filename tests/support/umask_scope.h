// Sets the process umask for a scope and puts the previous one back.
#pragma once

#include <sys/stat.h>

namespace corvane::test {

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

}  // namespace corvane::test
