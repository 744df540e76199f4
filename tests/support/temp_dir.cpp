/*
 * Makes a uniquely named folder for a test and removes it with its content at the end. The folder
 * stays, with its path printed, when the current test has failed.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

fs::path system_temporary_folder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/tmp");
}

}  // namespace

TempDir::TempDir() : TempDir(system_temporary_folder(), "corvane-test") {}

TempDir::TempDir(const fs::path& parent, std::string_view prefix) {
  fs::create_directories(parent);
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp() replaces the six X characters in place, so `pattern` holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed below " + parent.string());
  path_ = pattern;
}

TempDir::~TempDir() {
  if (current_test_failed()) {
    std::cerr << "kept the test folder " << path_ << '\n';
    return;
  }
  std::error_code ignored;
  // Tests and the programs they run may leave folders without write or search permission;
  // reopen them so that the removal cannot stop half-way.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  ignored.clear();
  fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied,
                                      ignored);
  for (; !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before increment() descends into the folder. Links are left out because changing
    // permissions follows them, perhaps to a target outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  ignored.clear();
  fs::remove_all(path_, ignored);
}

}  // namespace corvane::test
