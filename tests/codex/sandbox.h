// A private folder per test below the build tree (Codex warns when its home is under /tmp), with
// a HOME, a Codex home and a working folder; kept (and named on stderr) when the test failed.
#pragma once

#include <filesystem>

#include "temp_dir.h"

namespace corvane::test {

class Sandbox {
 public:
  Sandbox();

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path codex_home() const { return dir_ / "codex-home"; }
  std::filesystem::path work() const { return dir_ / "work"; }

 private:
  TempDir dir_;
};

}  // namespace corvane::test
