// A private folder per test below the build tree (Codex warns when its home is under /tmp), with
// a HOME, a Codex home and a working folder; kept (and named on stderr) when the test failed.
#pragma once

#include <filesystem>

namespace corvane::test {

class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path home() const { return path_ / "home"; }
  std::filesystem::path codex_home() const { return path_ / "codex-home"; }
  std::filesystem::path work() const { return path_ / "work"; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::test
