/*
 * Creates the folders whose paths home(), codex_home() and work() only compute.
 */
#include "sandbox.h"

namespace corvane::test {

Sandbox::Sandbox() : dir_(CODEX_SANDBOX_ROOT, "sandbox") {
  for (const auto& folder : {home(), codex_home(), work()})
    std::filesystem::create_directory(folder);
}

}  // namespace corvane::test
