#include "sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iostream>
#include <stdexcept>
#include <string>

namespace corvane::test {

Sandbox::Sandbox() {
  const std::filesystem::path root = CODEX_SANDBOX_ROOT;
  std::filesystem::create_directories(root);
  std::string pattern = (root / "sandbox-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed below " + root.string());
  path_ = pattern;
  for (const auto& folder : {home(), codex_home(), work()})
    std::filesystem::create_directory(folder);
}

Sandbox::~Sandbox() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test != nullptr && test->result()->Failed()) {
    std::cerr << "kept the sandbox " << path_ << '\n';
    return;
  }
  std::error_code ignored;
  // Codex may leave read-only folders; reopen them so the removal cannot stop half-way.
  std::filesystem::recursive_directory_iterator it(
      path_, std::filesystem::directory_options::skip_permission_denied, ignored);
  for (; !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  ignored.clear();
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvane::test
